// Child process of the kernel-object tests. Commands (names are kernel-object names):
//   event-wait NAME TIMEOUT_MS|inf READY|-    opens the event, sets READY, waits; exit = result
//   mutex-hold NAME READY                     locks the mutex, sets READY, sleeps until killed
//   mutex-wait NAME TIMEOUT_MS                opens the mutex, locks it with that time-out
//                                             and prints the result (Taken, Abandoned,
//                                             TimedOut, Failed) and the ms the lock took on
//                                             the monotonic clock, "TimedOut 200"; unlocks
//   mutex-count MUTEX SHM COUNT HOLD READY|-  COUNT increments of the shared counter under the
//                                             mutex; with HOLD 1 then locks it, sets READY and
//                                             sleeps until killed
//   shm-hold NAME SIZE BYTE READY             creates the block, fills it, sets READY, sleeps
//   lock-try NAME                             exit 0 acquired, 1 already exists, 2 failed
//   lock-hold NAME READY                      acquires the lock (exit 1 if refused), sets READY
//   plant PATH MODE UID GID HOLD              as user UID of group GID (only a process started
//                                             as root can change user; "-" keeps its own),
//                                             makes the file PATH exclusively with MODE (octal)
//                                             and the text "planted", then with HOLD 1 locks it
//                                             (flock) and prints "ready" on standard output and
//                                             sleeps until killed; with HOLD 0 prints "ready"
//                                             and exits 0. Exit 3 when it cannot change user, 4
//                                             when it cannot make the file
//   shm-small NAME SIZE ROOM                  in a mount namespace of its own, with a tmpfs of
//                                             ROOM bytes over the objects' folder, creates the
//                                             block and fills it; prints "written", or
//                                             "failed" and the failure reason, or
//                                             "unavailable" when it may not make the namespace
#include "common/JexEvent.h"
#include "common/JexMutex.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/SingleInstanceLock.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

void SignalReady(const std::string& name) {
    if (name == "-") return;
    JexEvent ready(&kEveryone, true, false, name);
    ready.Set();
}

[[noreturn]] void SleepUntilKilled() {
    for (;;) pause();
}

int EventWait(const std::string& name, const std::string& timeout, const std::string& ready) {
    JexEvent event(&kEveryone, false, false, name);
    SignalReady(ready);
    return event.Wait(timeout == "inf" ? JexEvent::kInfinite : static_cast<uint32_t>(std::stoul(timeout)));
}

int MutexHold(const std::string& name, const std::string& ready) {
    JexMutex mutex(&kEveryone, name);
    mutex.Lock();
    SignalReady(ready);
    SleepUntilKilled();
}

int MutexWait(const std::string& name, uint32_t timeoutMs) {
    using LockResult = platform::NamedMutex::LockResult;
    platform::NamedMutex mutex;
    if (!mutex.Create(name, &kEveryone)) return 2;
    const auto start = std::chrono::steady_clock::now();
    const LockResult result = mutex.Lock(timeoutMs);
    const auto took = std::chrono::steady_clock::now() - start;
    const char* text = result == LockResult::Taken       ? "Taken"
                       : result == LockResult::Abandoned ? "Abandoned"
                       : result == LockResult::TimedOut  ? "TimedOut"
                                                         : "Failed";
    std::printf("%s %lld\n", text,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::fflush(stdout);
    if (result == LockResult::Taken || result == LockResult::Abandoned) mutex.Unlock();
    return 0;
}

int MutexCount(const std::string& mutexName, const std::string& shmName, long count, bool hold,
               const std::string& ready) {
    JexMutex mutex(&kEveryone, mutexName);
    platform::SharedMemory memory;
    if (!memory.Create(shmName, sizeof(uint64_t), &kEveryone)) return 2;
    volatile uint64_t* counter = static_cast<volatile uint64_t*>(memory.Data());
    for (long i = 0; i < count; ++i) {
        mutex.Lock();
        uint64_t value = *counter;
        if (i % 8 == 0) sched_yield(); // widen the window a broken lock would show in
        *counter = value + 1;
        mutex.Unlock();
    }
    if (hold) {
        mutex.Lock();
        SignalReady(ready);
        SleepUntilKilled();
    }
    return 0;
}

int ShmHold(const std::string& name, std::size_t size, int byte, const std::string& ready) {
    platform::SharedMemory memory;
    if (!memory.Create(name, size, &kEveryone)) return 2;
    std::memset(memory.Data(), byte, size);
    SignalReady(ready);
    SleepUntilKilled();
}

int ShmSmall(const std::string& name, std::size_t size, const std::string& room) {
    // Private, so that the small folder is seen by this process alone.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, ("size=" + room).c_str()) != 0) {
        std::printf("unavailable\n");
        return 0;
    }
    platform::SharedMemory memory;
    if (!memory.Create(name, size, &kEveryone)) {
        std::printf("failed %s\n", memory.FailureReason().c_str());
        return 0;
    }
    std::memset(memory.Data(), 1, size);
    std::printf("written\n");
    return 0;
}

int LockTry(const std::string& name) {
    platform::SingleInstanceLock lock;
    switch (lock.Acquire(name, &kEveryone)) {
    case platform::SingleInstanceLock::Result::Acquired: return 0;
    case platform::SingleInstanceLock::Result::AlreadyExists: return 1;
    case platform::SingleInstanceLock::Result::Failed: break;
    }
    return 2;
}

int LockHold(const std::string& name, const std::string& ready) {
    platform::SingleInstanceLock lock;
    if (lock.Acquire(name, &kEveryone) != platform::SingleInstanceLock::Result::Acquired) return 1;
    SignalReady(ready);
    SleepUntilKilled();
}

// A file of another user (or of a member of our group), made as an attacker or a careless
// party would: exclusively, with the mode it wants.
int Plant(const std::string& path, const std::string& mode, const std::string& uid, const std::string& gid,
          const std::string& hold) {
    if (gid != "-" || uid != "-") {
        const gid_t group = gid == "-" ? getegid() : static_cast<gid_t>(std::stoul(gid));
        const uid_t user = uid == "-" ? geteuid() : static_cast<uid_t>(std::stoul(uid));
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0)
            return 3;
    }
    const auto permissions = static_cast<mode_t>(std::stoul(mode, nullptr, 8));
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0 || fchmod(fd, permissions) != 0) return 4;
    const char text[] = "planted";
    if (write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) return 4;
    if (hold == "1" && flock(fd, LOCK_EX) != 0) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    if (hold == "1") SleepUntilKilled();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string command = argv[1];
    auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string("-"); };
    if (command == "event-wait") return EventWait(arg(2), arg(3), arg(4));
    if (command == "mutex-hold") return MutexHold(arg(2), arg(3));
    if (command == "mutex-wait") return MutexWait(arg(2), static_cast<uint32_t>(std::stoul(arg(3))));
    if (command == "mutex-count") return MutexCount(arg(2), arg(3), std::stol(arg(4)), arg(5) == "1", arg(6));
    if (command == "shm-hold") return ShmHold(arg(2), std::stoul(arg(3)), std::stoi(arg(4)), arg(5));
    if (command == "shm-small") return ShmSmall(arg(2), std::stoul(arg(3)), arg(4));
    if (command == "lock-try") return LockTry(arg(2));
    if (command == "lock-hold") return LockHold(arg(2), arg(3));
    if (command == "plant") return Plant(arg(2), arg(3), arg(4), arg(5), arg(6));
    return 100;
}
