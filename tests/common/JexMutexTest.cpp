// test-labels: tsan
#include "common/JexMutex.h"

#include "common/JexEvent.h"
#include "platform/KernelObjectName.h"
#include "platform/SharedMemory.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using LockResult = platform::NamedMutex::LockResult;
// One set of attributes, built once and passed to every mutex and to the shared counter in this
// file.
const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

constexpr long kSlack = testsupport::TimingSlack(5);

// Tries the mutex from another thread without waiting.
LockResult TryFromOtherThread(JexMutex& mutex) {
    // The join means result is always written before it is returned. When the try succeeds, the
    // same helper thread unlocks, so no hold is left behind by a thread that has ended.
    LockResult result = LockResult::Failed;
    std::thread([&] {
        result = mutex.Handle()->Lock(0);
        if (result == LockResult::Taken) mutex.Unlock();
    }).join();
    return result;
}

} // namespace

TEST(JexMutex, SameThreadMayLockAgainAndOthersWaitForTheLastUnlock) {
    // Each test runs twice, with an empty name and with a unique global name.
    for (const std::string& name : {std::string(), testsupport::UniqueName("Global\\mtx_reentrant")}) {
        JexMutex mutex(&kEveryone, name);
        ASSERT_NE(mutex.Handle(), nullptr);
        // Two locks need two unlocks: after the first unlock another thread still times out, and
        // only after the second can it take the mutex.
        mutex.Lock();
        mutex.Lock();
        EXPECT_EQ(TryFromOtherThread(mutex), LockResult::TimedOut);
        mutex.Unlock();
        EXPECT_EQ(TryFromOtherThread(mutex), LockResult::TimedOut) << "one unlock of two released it";
        mutex.Unlock();
        EXPECT_EQ(TryFromOtherThread(mutex), LockResult::Taken);
        // The helper thread has already taken and released the mutex, so this thread holds nothing
        // and Unlock returns false.
        EXPECT_FALSE(mutex.Handle()->Unlock()) << "not held: nothing to release";
    }
}

TEST(JexMutex, CreateAgainClosesTheFirstMutex) {
    const std::string first = testsupport::UniqueName("Global\\mtx_first");
    const std::string second = testsupport::UniqueName("Global\\mtx_second");
    // The file path that backs the first named mutex. Its removal shows that Create closed the
    // first mutex before making the second.
    const std::string firstPath = platform::KernelObjectName::FilePath(platform::KernelObjectKind::Mutex, first);
    JexMutex mutex(&kEveryone, first);
    mutex.Lock(); // held when closed: the hold goes with the handle
    EXPECT_TRUE(std::filesystem::exists(firstPath));
    mutex.Create(&kEveryone, second);
    EXPECT_FALSE(std::filesystem::exists(firstPath)) << "the first mutex had no other holder";
    mutex.Lock();
    mutex.Unlock();
    // Reopening the first name makes a fresh mutex (AlreadyExisted is false) that is free, so the
    // hold from the earlier Lock ended with the closed handle.
    JexMutex reopened(&kEveryone, first);
    EXPECT_FALSE(reopened.Handle()->AlreadyExisted());
    EXPECT_EQ(TryFromOtherThread(reopened), LockResult::Taken);
}

TEST(JexMutex, AHolderKilledWhileHoldingDoesNotBlockTheNextLock) {
    const std::string name = testsupport::UniqueName("Global\\mtx_killed");
    JexMutex mutex(&kEveryone, name);
    // A child process takes the mutex by name and reports ready while still holding it.
    testsupport::ReadyChild holder("kernel_objects", {"mutex-hold", name, "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_EQ(TryFromOtherThread(mutex), LockResult::TimedOut);

    std::atomic<bool> locked{false};
    std::thread waiter([&] {
        mutex.Lock(); // an abandoned mutex counts as taken
        locked = true;
        mutex.Unlock();
    });
    // After 50 ms the waiter must still be blocked. Once the holder is killed, it must get the
    // mutex within 100 * kSlack ms of the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(locked);
    auto kill = Clock::now();
    holder.Kill();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return locked.load(); }, std::chrono::seconds(10)));
    long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kill).count());
    waiter.join();
    EXPECT_LT(elapsed, 100 * kSlack);
    EXPECT_EQ(TryFromOtherThread(mutex), LockResult::Taken) << "made consistent, usable again";
}

// A holder that does not run (stopped, hung) holds a bounded wait only for its bound; one that
// dies leaves the mutex to it at once.
TEST(JexMutex, ABoundedLockGivesUpOnAHolderThatDoesNotLetGo) {
    const std::string name = testsupport::UniqueName("Global\\mtx_bounded");
    JexMutex mutex(&kEveryone, name);
    testsupport::ReadyChild holder("kernel_objects", {"mutex-hold", name, "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    const auto start = Clock::now();
    // The bounded wait fails after about 200 ms. The 190 ms floor allows for coarse timer
    // rounding.
    EXPECT_FALSE(mutex.LockFor(200));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 200 + 100 * kSlack);
    EXPECT_EQ(TryFromOtherThread(mutex), LockResult::TimedOut) << "not taken by the failed wait";

    holder.Kill();
    // After the holder is killed, the abandoned mutex counts as taken by this thread. The other
    // thread then times out until the Unlock below.
    EXPECT_TRUE(mutex.LockFor(5000)) << "abandoned counts as taken";
    EXPECT_EQ(TryFromOtherThread(mutex), LockResult::TimedOut);
    mutex.Unlock();
}

TEST(JexMutex, SharedCounterStaysExactWhenAHolderIsKilledAndReplaced) {
    const std::string mutexName = testsupport::UniqueName("Global\\mtx_counter");
    const std::string counterName = testsupport::UniqueName("Global\\shm_counter");
    platform::SharedMemory counter;
    ASSERT_TRUE(counter.Create(counterName, sizeof(uint64_t), &kEveryone));
    JexMutex mutex(&kEveryone, mutexName);

    // A counts 5000; B counts 2500, then is killed while holding the mutex; C counts the rest.
    ChildProcess a("kernel_objects", {"mutex-count", mutexName, counterName, "5000", "0", "-"});
    // B reports ready only after its 2500 increments, while it still holds the mutex. It is killed
    // and reaped before C starts.
    testsupport::ReadyChild b("kernel_objects", {"mutex-count", mutexName, counterName, "2500", "1", "{ready}"});
    ASSERT_TRUE(b.WaitReady());
    b.Kill();
    b.Wait();
    ChildProcess c("kernel_objects", {"mutex-count", mutexName, counterName, "2500", "0", "-"});
    EXPECT_EQ(a.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(c.Wait(std::chrono::seconds(60)), 0);

    mutex.Lock();
    // 5000 + 2500 + 2500 = 10000: no increment was lost or doubled across the abandonment. The
    // volatile read goes to shared memory, under the mutex.
    EXPECT_EQ(*static_cast<volatile uint64_t*>(counter.Data()), 10000u);
    mutex.Unlock();
}
