// test-labels: tsan
#include "common/JexEvent.h"

#include "platform/KernelObjectName.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
// Named events that child processes open are created with these null-DACL attributes. The tests
// that stay in one process pass nullptr instead.
const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

// duration_cast truncates, so 59.9 ms counts as 59. That is why the 60 ms timed wait below is
// checked against 59 rather than 60.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Child processes that each open the event and wait on it, each reporting when it has opened.
class Waiters {
public:
    // Blocks until every child has reported that it opened the event, then sleeps 50 ms. A child
    // that never reports only fails an expectation, so construction goes on with the children it
    // has.
    Waiters(const std::string& eventName, int count, const std::string& timeout) {
        for (int i = 0; i < count; ++i)
            children_.push_back(std::make_unique<testsupport::ReadyChild>(
                "kernel_objects", std::vector<std::string>{"event-wait", eventName, timeout, "{ready}"}));
        for (auto& c : children_) EXPECT_TRUE(c->WaitReady()) << "a waiter did not come up";
        // Give them time to go to sleep in the wait; the outcome must not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Counts children that are no longer running, whatever their exit code. The code itself is
    // checked separately through operator[] and Wait.
    int Exited() {
        int n = 0;
        for (auto& c : children_) n += c->Running() ? 0 : 1;
        return n;
    }
    // Children keep their creation order, so indexes 0 and 1 name the same processes across calls.
    ChildProcess& operator[](std::size_t i) { return children_[i]->Process(); }

private:
    std::vector<std::unique_ptr<testsupport::ReadyChild>> children_;
};

} // namespace

// Two waiters, each with a 20000 timeout. The first Set must end exactly one of them and the
// second Set the other.
TEST(JexEvent, OneSetOfAnAutoResetEventReleasesExactlyOneWaitingProcess) {
    const std::string name = testsupport::UniqueName("Global\\evt_auto");
    JexEvent event(&kEveryone, false, false, name);
    Waiters waiters(name, 2, "20000");

    event.Set();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return waiters.Exited() >= 1; }, std::chrono::seconds(10)));
    // Grace period: a second waiter wrongly released by the same Set gets 200 ms to exit before
    // the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(waiters.Exited(), 1) << "one Set released both waiters";
    // If waiter 0 still runs, the released one is waiter 1. 1 - first then names the one still
    // waiting.
    std::size_t first = waiters[0].Running() ? 1 : 0;
    EXPECT_EQ(waiters[first].Wait(), JexEvent::kSignalled);

    event.Set();
    EXPECT_EQ(waiters[1 - first].Wait(std::chrono::seconds(10)), JexEvent::kSignalled);
    // Both Sets were taken by the children, so this process's own 0 ms wait finds no signal left
    // over.
    EXPECT_EQ(event.Wait(0), JexEvent::kTimedOut) << "each Set was taken by one wait";
}

TEST(JexEvent, ASetOfAManualResetEventReleasesEveryWaitingProcessAndStays) {
    const std::string name = testsupport::UniqueName("Global\\evt_manual");
    // The second argument true makes the event manual-reset. The third, false, leaves it
    // unsignalled at creation.
    JexEvent event(&kEveryone, true, false, name);
    Waiters waiters(name, 2, "inf");
    event.Set();
    EXPECT_EQ(waiters[0].Wait(std::chrono::seconds(10)), JexEvent::kSignalled);
    EXPECT_EQ(waiters[1].Wait(std::chrono::seconds(10)), JexEvent::kSignalled);
    // A manual-reset event stays signalled after releasing the waiters, so repeated 0 ms waits all
    // succeed.
    EXPECT_EQ(event.Wait(0), JexEvent::kSignalled);
    EXPECT_EQ(event.Wait(0), JexEvent::kSignalled);
}

TEST(JexEvent, ASetWithoutWaiterIsKeptForTheNextWaitAndZeroOnlyTests) {
    const std::string name = testsupport::UniqueName("Global\\evt_kept");
    JexEvent event(&kEveryone, false, false, name);
    // Each call starts a new child that waits 0 ms and reports nothing ("-"). The child's exit
    // code carries the wait result.
    auto waitZeroInChild = [&] { return ChildProcess("kernel_objects", {"event-wait", name, "0", "-"}).Wait(); };

    EXPECT_EQ(waitZeroInChild(), JexEvent::kTimedOut);
    event.Set();
    event.Set(); // an event is signalled or not: two Sets release one wait
    EXPECT_EQ(waitZeroInChild(), JexEvent::kSignalled);
    EXPECT_EQ(waitZeroInChild(), JexEvent::kTimedOut) << "the 0 ms wait reset the auto-reset event";

    // A 0 ms wait must return at once: within 50 ms, scaled by the test's timing slack.
    auto start = Clock::now();
    EXPECT_EQ(event.Wait(0), JexEvent::kTimedOut);
    EXPECT_LT(MillisecondsSince(start), 50 * testsupport::TimingSlack());
}

TEST(JexEvent, TimedWaitsAndWaitsWithoutLimitInOneProcess) {
    JexEvent unnamed;
    auto start = Clock::now();
    EXPECT_EQ(unnamed.Wait(60), JexEvent::kTimedOut);
    long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 59);
    EXPECT_LT(elapsed, 5000 * testsupport::TimingSlack());

    // Sets the event 30 ms later, while this thread is blocked in the infinite wait. The thread is
    // joined before the event goes out of scope.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        unnamed.Set();
    });
    EXPECT_EQ(unnamed.Wait(JexEvent::kInfinite), JexEvent::kSignalled);
    setter.join();

    // Auto-reset, initially set and without a name. The first 0 ms wait takes the signal and the
    // second finds none.
    JexEvent initiallySet(nullptr, false, true, std::string());
    EXPECT_EQ(initiallySet.Wait(0), JexEvent::kSignalled);
    EXPECT_EQ(initiallySet.Wait(0), JexEvent::kTimedOut);
}

TEST(JexEvent, SameNameSharesOneEventAndEmptyNameIsUnnamed) {
    const std::string name = testsupport::UniqueName("Global\\evt_share");
    // The second constructor call with this name opens the event that a created.
    JexEvent a(nullptr, false, false, name);
    JexEvent b(nullptr, true, false, name); // opens: keeps the auto-reset mode of the first
    ASSERT_NE(b.Handle(), nullptr);
    EXPECT_TRUE(b.Handle()->AlreadyExisted());
    a.Set();
    // b took the signal and a then times out, which shows that both objects reach one auto-reset
    // event.
    EXPECT_EQ(b.Wait(0), JexEvent::kSignalled);
    EXPECT_EQ(a.Wait(0), JexEvent::kTimedOut);

    // Default-constructed events are unnamed, so c and d are distinct and a Set on c leaves d
    // unsignalled.
    JexEvent c, d;
    c.Set();
    EXPECT_EQ(d.Wait(0), JexEvent::kTimedOut);
    EXPECT_EQ(c.Wait(0), JexEvent::kSignalled);

    // Create again: the first event is closed, the new one is another.
    a.Create(nullptr, false, false, std::string());
    // a is now an unnamed event of its own, so b's Set does not reach it.
    b.Set();
    EXPECT_EQ(a.Wait(0), JexEvent::kTimedOut);
}

TEST(JexEvent, EventWhoseCreationFailedSleepsAboutOneMillisecondAndReturnsTwo) {
    // A symbolic link planted where the object would live is never followed.
    const std::string name = testsupport::UniqueName("Global\\evt_planted");
    const std::string path = platform::KernelObjectName::FilePath(platform::KernelObjectKind::Event, name);
    testsupport::TempDir dir;
    // The link's target does not exist. The check below shows that creating the event did not make
    // it.
    ASSERT_EQ(symlink((dir.Str() + "/target").c_str(), path.c_str()), 0);
    JexEvent event(&kEveryone, false, false, name);
    // The link is removed at once so it does not outlive the test.
    unlink(path.c_str());
    EXPECT_EQ(event.Handle(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "target"));

    // A Set on an event without a handle must not crash. Each Wait afterwards returns kFailed.
    event.Set();
    constexpr int kRounds = 20;
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(event.Wait(JexEvent::kInfinite), JexEvent::kFailed);
    long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, kRounds);      // each wait slept at least 1 ms
    // 20 rounds of at least 1 ms each give at least 20 ms. The upper bound allows 50 ms per round,
    // scaled by the slack.
    EXPECT_LT(elapsed, kRounds * 50 * testsupport::TimingSlack()); // and not much more
}
