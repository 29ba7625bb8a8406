// test-labels: tsan
// What a named event tells about its waiters, and the two ways of waking them: Set releases
// one Wait, Notify wakes every waiter that only looks. The event's state lies in its own shared
// object, so another process sees the same counts.
#include "platform/NamedEvent.h"
#include "platform/SpinPermit.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::NamedEvent;

namespace {

const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

// Threads that each wait once on the event, in the given way, and record what the wait gave.
class WaitingThreads {
public:
    WaitingThreads(NamedEvent& event, int count, bool toLook) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &event, toLook] {
                auto result = toLook ? event.WaitToLook(10000, event.LookToken()) : event.Wait(10000);
                if (result == NamedEvent::WaitResult::Signalled) ++signalled_;
                ++done_;
            });
    }
    ~WaitingThreads() {
        for (auto& t : threads_) t.join();
    }
    int Signalled() const { return signalled_; }
    int Done() const { return done_; }

private:
    std::atomic<int> signalled_{0};
    std::atomic<int> done_{0};
    std::vector<std::thread> threads_;
};

} // namespace

TEST(NamedEvent, SetReleasesOneWaitNotifyWakesEveryWaiterThatLooks) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        NamedEvent event;
        ASSERT_TRUE(event.Create(named ? testsupport::UniqueName("Global\\evt_look") : "", false, false, &kEveryone));
        {
            WaitingThreads waiting(event, 2, false);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return event.HasSleepers(); }, 5s));
            event.Set();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return waiting.Done() == 1; }, 5s));
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(waiting.Done(), 1) << "one Set released two waits";
            event.Set();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return waiting.Done() == 2; }, 5s));
            EXPECT_EQ(waiting.Signalled(), 2);
        }
        {
            WaitingThreads looking(event, 3, true);
            // All three asleep, then one Notify: every one of them looks, and the signal is
            // taken by one of them, so the event is reset.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return event.HasSleepers(); }, 5s));
            std::this_thread::sleep_for(300ms * testsupport::TimingSlack());
            event.Notify();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return looking.Done() == 3; }, 5s));
            EXPECT_EQ(looking.Signalled(), 3);
            EXPECT_EQ(event.Wait(0), NamedEvent::WaitResult::TimedOut);
        }
        // A Notify with nobody asleep yet is seen by a waiter that took its token before it.
        const uint32_t token = event.LookToken();
        event.Notify();
        EXPECT_EQ(event.WaitToLook(1000, token), NamedEvent::WaitResult::Signalled);
        EXPECT_EQ(event.WaitToLook(30, event.LookToken()), NamedEvent::WaitResult::TimedOut);
    }
}

// Two waiters share an event (as the writers of one side of a bus do). One has taken its token
// and is still looking at the buffers when the Notify meant for it comes; the other, asleep,
// wakes and takes the event first. The first must not then sleep through its time-out.
TEST(NamedEvent, ANotifyThatCameWhileAWaiterLookedEndsItsWaitAlsoWhenAnotherWaiterTookIt) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        NamedEvent event;
        ASSERT_TRUE(event.Create(named ? testsupport::UniqueName("Global\\evt_token") : "", false, false, &kEveryone));
        const uint32_t looking = event.LookToken();
        {
            WaitingThreads asleep(event, 1, true);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return event.HasSleepers(); }, 5s));
            event.Notify();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return asleep.Done() == 1; }, 5s));
        }
        EXPECT_FALSE(event.IsSet()) << "the sleeper took the signal";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(event.WaitToLook(3000, looking), NamedEvent::WaitResult::Signalled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // A token taken after the Notify waits for the next one.
        EXPECT_EQ(event.WaitToLook(30, event.LookToken()), NamedEvent::WaitResult::TimedOut);
    }
}

TEST(NamedEvent, SetStateSleepersSpinnersAndTheirProcessorAreSeenByAnotherProcess) {
    const std::string name = testsupport::UniqueName("Global\\evt_count");
    NamedEvent event;
    ASSERT_TRUE(event.Create(name, false, false, &kEveryone));
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.HasSleepers());
    EXPECT_FALSE(event.HasSpinners());
    EXPECT_EQ(event.LastProcessor(), -1);

    // A waiter in another process counts as asleep while it waits, and no longer once it has
    // been released.
    testsupport::ReadyChild child("kernel_objects", {"event-wait", name, "20000", "{ready}"});
    ASSERT_TRUE(child.WaitReady());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return event.HasSleepers(); }, 5s));
    event.Set();
    EXPECT_EQ(child.Wait(10s), 0);
    EXPECT_FALSE(event.HasSleepers());
    EXPECT_FALSE(event.IsSet()) << "the waiter took the signal";
    EXPECT_GE(event.LastProcessor(), 0) << "the waiter that woke tells where it runs";

    NamedEvent other;
    ASSERT_TRUE(other.Create(name, false, false, &kEveryone));
    event.Set();
    EXPECT_TRUE(other.IsSet()) << "set with nobody waiting: it stays set";
    EXPECT_EQ(other.Wait(0), NamedEvent::WaitResult::Signalled);
    EXPECT_FALSE(event.IsSet());
    other.BeginSpin();
    EXPECT_TRUE(event.HasSpinners());
    EXPECT_GE(event.LastProcessor(), 0);
    other.EndSpin();
    EXPECT_FALSE(event.HasSpinners());
}

TEST(SpinPermit, AProcessHasOnePermitFewerThanItsProcessors) {
    const int processors = platform::SpinPermit::Processors();
    ASSERT_GE(processors, 1);
    std::vector<std::unique_ptr<platform::SpinPermit>> held;
    for (int i = 0; i < processors + 2; ++i) {
        auto permit = std::make_unique<platform::SpinPermit>();
        if (!*permit) break;
        held.push_back(std::move(permit));
    }
    EXPECT_EQ(static_cast<int>(held.size()), processors - 1);
    if (!held.empty()) {
        held.pop_back();
        EXPECT_TRUE(static_cast<bool>(platform::SpinPermit())) << "a permit given back is free again";
    }
}
