// Child process of the kernel-object tests. Commands (names are kernel-object names):
//   event-wait NAME TIMEOUT_MS|inf READY|-    opens the event, sets READY, waits; exit = result
//   mutex-hold NAME READY                     locks the mutex, sets READY, sleeps until killed
//   mutex-count MUTEX SHM COUNT HOLD READY|-  COUNT increments of the shared counter under the
//                                             mutex; with HOLD 1 then locks it, sets READY and
//                                             sleeps until killed
//   shm-hold NAME SIZE BYTE READY             creates the block, fills it, sets READY, sleeps
//   lock-try NAME                             exit 0 acquired, 1 already exists, 2 failed
//   lock-hold NAME READY                      acquires the lock (exit 1 if refused), sets READY
#include "common/JexEvent.h"
#include "common/JexMutex.h"
#include "platform/SharedMemory.h"
#include "platform/SingleInstanceLock.h"

#include <cstdint>
#include <cstring>
#include <sched.h>
#include <string>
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string command = argv[1];
    auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string("-"); };
    if (command == "event-wait") return EventWait(arg(2), arg(3), arg(4));
    if (command == "mutex-hold") return MutexHold(arg(2), arg(3));
    if (command == "mutex-count") return MutexCount(arg(2), arg(3), std::stol(arg(4)), arg(5) == "1", arg(6));
    if (command == "shm-hold") return ShmHold(arg(2), std::stoul(arg(3)), std::stoi(arg(4)), arg(5));
    if (command == "lock-try") return LockTry(arg(2));
    if (command == "lock-hold") return LockHold(arg(2), arg(3));
    return 100;
}
