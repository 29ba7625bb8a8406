/*
 * Checks, as a gtest typed test suite, what every GUI loop type must do: timers counted on a fake
 * tick, posted work run in order on the loop's thread, nested pumps, throwing work, and timers
 * destroyed during their own handler. Tests move the tick with Advance and then pump with
 * ProcessMessages, so every timer count is in fake milliseconds. Each backend runs every
 * registered test by instantiating the suite for its own loop type.
 */
#pragma once
// The rules every GUI loop keeps (see platform/GuiLoop.h), as a typed test suite: each backend's
// test program instantiates it for its loop type.
#include "platform/GuiLoop.h"
#include "tests/support/FakeTick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace guiloopcontract {

// Drives a loop of type Loop on a tick count that only the test moves.
template <class Loop>
class GuiLoopContract : public ::testing::Test {
protected:
    // Only moves the tick; nothing fires before the next ProcessMessages.
    void Advance(uint32_t ms) { this->tick.Advance(ms); }
    // Serves the loop until done() is true or the timeout passes.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Pumps before the first test of done(), so even a zero timeout pumps once; the
            // deadline is on the real steady clock, not on the fake tick.
            loop.ProcessMessages();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Declared before loop, so the tick is built before the loop and destroyed after it.
    testsupport::FakeTick tick{1000};
    Loop loop;
};
TYPED_TEST_SUITE_P(GuiLoopContract);

TYPED_TEST_P(GuiLoopContract, TimerRules) {
    struct Case {
        const char* name;
        int interval;
        // Steps: advance the tick by `advance`, optionally apply `action`, then pump once.
        std::vector<uint32_t> advances;
        std::vector<int> expectedCounts; // after each step
        int reintervalAtStep = -1;       // step at which the interval is set to `newInterval`
        int newInterval = 0;
    };
    // Traced from enabling: with 100 ms the tick stands at 0, 99, 100, 199, 200 and the timer
    // fires at 100 and 200; ten overdue intervals in one pump fire once and not again on the next
    // pump; 101 set at 90 ms fires at 191, not at 100; the same 100 set at 90 ms still fires at
    // 100.
    const Case cases[] = {
        {"zero never fires", 0, {0, 1, 1000, 100000}, {0, 0, 0, 0}},
        {"negative never fires", -5, {0, 1, 1000, 100000}, {0, 0, 0, 0}},
        {"enabling arms a full interval", 100, {0, 99, 1, 99, 1}, {0, 0, 1, 1, 2}},
        {"due ticks are merged", 100, {1000, 0, 100}, {1, 1, 2}},
        {"new interval re-arms", 100, {90, 0, 100, 1}, {0, 0, 0, 1}, 1, 100 + 1},
        {"same interval keeps the arming", 100, {90, 0, 10}, {0, 0, 1}, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tick keeps advancing across cases, so each case's counts rely on enabling arming
        // from the current tick.
        auto timer = this->loop.CreateTimer();
        int count = 0;
        timer->SetOnTimer([&] { ++count; });
        timer->SetInterval(c.interval);
        timer->SetEnabled(true);
        for (size_t i = 0; i < c.advances.size(); ++i) {
            this->Advance(c.advances[i]);
            if (static_cast<int>(i) == c.reintervalAtStep) timer->SetInterval(c.newInterval);
            this->loop.ProcessMessages();
            EXPECT_EQ(count, c.expectedCounts[i]) << "step " << i;
        }
    }
}

// Re-enabling after 500 disabled ms fires only 50 ms later (49 no, 50 yes), not at once for the
// intervals that ran out meanwhile.
TYPED_TEST_P(GuiLoopContract, DisabledTimerDoesNotFireAndReEnablingArmsAFullInterval) {
    auto timer = this->loop.CreateTimer();
    int count = 0;
    timer->SetOnTimer([&] { ++count; });
    timer->SetInterval(50);
    timer->SetEnabled(true);
    timer->SetEnabled(false);
    this->Advance(500);
    this->loop.ProcessMessages();
    EXPECT_EQ(count, 0);
    timer->SetEnabled(true);
    this->Advance(49);
    this->loop.ProcessMessages();
    EXPECT_EQ(count, 0);
    this->Advance(1);
    this->loop.ProcessMessages();
    EXPECT_EQ(count, 1);
}

// a's handler pumps three times, 100 ms apart, so a is due in every nested pump; one call at depth
// 1 shows it is never re-entered, while at least 3 calls of b show the nested pumps serve it, and
// the work a posts runs once.
TYPED_TEST_P(GuiLoopContract, NestedPumpDoesNotReEnterARunningTimerButServesOthers) {
    auto a = this->loop.CreateTimer();
    auto b = this->loop.CreateTimer();
    int depth = 0, maxDepth = 0, aCount = 0, bCount = 0, posted = 0;
    a->SetOnTimer([&] {
        ++aCount;
        maxDepth = std::max(maxDepth, ++depth);
        this->loop.Post([&] { ++posted; });
        for (int i = 0; i < 3; ++i) {
            this->Advance(100);
            this->loop.ProcessMessages();
        }
        --depth;
    });
    b->SetOnTimer([&] { ++bCount; });
    for (auto* t : {a.get(), b.get()}) {
        t->SetInterval(100);
        t->SetEnabled(true);
    }
    this->Advance(100);
    this->loop.ProcessMessages();
    EXPECT_EQ(aCount, 1);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(posted, 1);
    EXPECT_GE(bCount, 3);
}

TYPED_TEST_P(GuiLoopContract, PostedWorkRunsOnTheGuiThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> otherPumpReturned{false};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) this->loop.Post([&order, i] { order.push_back(i); });
        this->loop.ProcessMessages(); // not the GUI thread: serves nothing
        otherPumpReturned = true;
    });
    poster.join();
    EXPECT_TRUE(otherPumpReturned);
    EXPECT_TRUE(order.empty());
    // Waits up to 5 s of real time for the items posted from the other thread, then checks they
    // ran in posting order.
    EXPECT_TRUE(this->PumpUntil([&] { return order.size() == 100; }, std::chrono::seconds(5)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

    // Work that posts itself again runs once per pump, so the pump returns.
    int reposts = 0;
    // Each run posts a copy of itself; exactly 2 runs in two pumps show that work posted during a
    // pump waits for the next one.
    std::function<void()> again = [&] {
        ++reposts;
        this->loop.Post(again);
    };
    this->loop.Post(again);
    this->loop.ProcessMessages();
    this->loop.ProcessMessages();
    EXPECT_EQ(reposts, 2);
}

TYPED_TEST_P(GuiLoopContract, ThrowingWorkAndHandlersDoNotStopTheLoop) {
    int after = 0;
    // gtest reports an exception leaving ProcessMessages as a failure; the item after the thrower
    // must still run, and the timer throws once at 10 ms and again at 20 ms.
    this->loop.Post([] { throw 1; });
    this->loop.Post([&] { ++after; });
    auto timer = this->loop.CreateTimer();
    timer->SetOnTimer([] { throw 2; });
    timer->SetInterval(10);
    timer->SetEnabled(true);
    this->Advance(10);
    this->loop.ProcessMessages();
    this->Advance(10);
    this->loop.ProcessMessages();
    EXPECT_EQ(after, 1);
}

TYPED_TEST_P(GuiLoopContract, TimerDestroyedFromItsOwnHandler) {
    std::unique_ptr<platform::GuiTimer> timer = this->loop.CreateTimer();
    auto other = this->loop.CreateTimer();
    int otherCount = 0;
    other->SetOnTimer([&] { ++otherCount; });
    // The handler destroys its own timer through the captured unique_ptr; the other timer, due in
    // the same pump, must still fire once.
    timer->SetOnTimer([&] { timer.reset(); });
    for (auto* t : {timer.get(), other.get()}) {
        t->SetInterval(10);
        t->SetEnabled(true);
    }
    this->Advance(10);
    this->loop.ProcessMessages();
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(otherCount, 1);
}

TYPED_TEST_P(GuiLoopContract, TimerDestroyedOnAnotherThreadWaitsForItsHandler) {
    auto timer = this->loop.CreateTimer();
    std::atomic<bool> inHandler{false}, release{false}, destroyed{false};
    // Checks that the reset on the destroyer thread has not returned while the handler runs; the
    // releaser's 30 ms gives the destroyer time to be blocked in reset first.
    timer->SetOnTimer([&] {
        inHandler = true;
        while (!release) std::this_thread::yield();
        EXPECT_FALSE(destroyed);
    });
    timer->SetInterval(10);
    timer->SetEnabled(true);
    std::thread destroyer([&] {
        while (!inHandler) std::this_thread::yield();
        timer.reset();
        destroyed = true;
    });
    std::thread releaser([&] {
        while (!inHandler) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    this->Advance(10);
    this->loop.ProcessMessages();
    destroyer.join();
    releaser.join();
    EXPECT_TRUE(destroyed);
}

// Each TYPED_TEST_P must be listed here, or gtest reports the mismatch.
REGISTER_TYPED_TEST_SUITE_P(GuiLoopContract, TimerRules, DisabledTimerDoesNotFireAndReEnablingArmsAFullInterval, NestedPumpDoesNotReEnterARunningTimerButServesOthers, PostedWorkRunsOnTheGuiThreadInOrder, ThrowingWorkAndHandlersDoNotStopTheLoop, TimerDestroyedFromItsOwnHandler, TimerDestroyedOnAnotherThreadWaitsForItsHandler);

} // namespace guiloopcontract
