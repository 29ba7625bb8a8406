#include "platform/GuiLoop.h"
#include "platform/ManualGuiLoop.h"
#include "tests/support/FakeTick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Drives a manual loop on a tick count that only the test moves.
class GuiLoopTest : public ::testing::Test {
protected:
    void Advance(uint32_t ms) { tick.Advance(ms); }

    testsupport::FakeTick tick{1000};
    platform::ManualGuiLoop loop;
};

TEST_F(GuiLoopTest, TimerRules) {
    struct Case {
        const char* name;
        int interval;
        // Steps: advance the tick by `advance`, optionally apply `action`, then pump once.
        std::vector<uint32_t> advances;
        std::vector<int> expectedCounts; // after each step
        int reintervalAtStep = -1;       // step at which the interval is set to `newInterval`
        int newInterval = 0;
    };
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
        auto timer = loop.CreateTimer();
        int count = 0;
        timer->SetOnTimer([&] { ++count; });
        timer->SetInterval(c.interval);
        timer->SetEnabled(true);
        for (size_t i = 0; i < c.advances.size(); ++i) {
            Advance(c.advances[i]);
            if (static_cast<int>(i) == c.reintervalAtStep) timer->SetInterval(c.newInterval);
            loop.ProcessMessages();
            EXPECT_EQ(count, c.expectedCounts[i]) << "step " << i;
        }
    }
}

TEST_F(GuiLoopTest, DisabledTimerDoesNotFireAndReEnablingArmsAFullInterval) {
    auto timer = loop.CreateTimer();
    int count = 0;
    timer->SetOnTimer([&] { ++count; });
    timer->SetInterval(50);
    timer->SetEnabled(true);
    timer->SetEnabled(false);
    Advance(500);
    loop.ProcessMessages();
    EXPECT_EQ(count, 0);
    timer->SetEnabled(true);
    Advance(49);
    loop.ProcessMessages();
    EXPECT_EQ(count, 0);
    Advance(1);
    loop.ProcessMessages();
    EXPECT_EQ(count, 1);
}

TEST_F(GuiLoopTest, NestedPumpDoesNotReEnterARunningTimerButServesOthers) {
    auto a = loop.CreateTimer();
    auto b = loop.CreateTimer();
    int depth = 0, maxDepth = 0, aCount = 0, bCount = 0, posted = 0;
    a->SetOnTimer([&] {
        ++aCount;
        maxDepth = std::max(maxDepth, ++depth);
        loop.Post([&] { ++posted; });
        for (int i = 0; i < 3; ++i) {
            Advance(100);
            loop.ProcessMessages();
        }
        --depth;
    });
    b->SetOnTimer([&] { ++bCount; });
    for (auto* t : {a.get(), b.get()}) {
        t->SetInterval(100);
        t->SetEnabled(true);
    }
    Advance(100);
    loop.ProcessMessages();
    EXPECT_EQ(aCount, 1);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(posted, 1);
    EXPECT_GE(bCount, 3);
}

TEST_F(GuiLoopTest, PostedWorkRunsOnTheGuiThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> otherPumpReturned{false};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) loop.Post([&order, i] { order.push_back(i); });
        loop.ProcessMessages(); // not the GUI thread: serves nothing
        otherPumpReturned = true;
    });
    poster.join();
    EXPECT_TRUE(otherPumpReturned);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 100; }, std::chrono::seconds(5)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

    // Work that posts itself again runs once per pump, so the pump returns.
    int reposts = 0;
    std::function<void()> again = [&] {
        ++reposts;
        loop.Post(again);
    };
    loop.Post(again);
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(reposts, 2);
}

TEST_F(GuiLoopTest, ThrowingWorkAndHandlersDoNotStopTheLoop) {
    int after = 0;
    loop.Post([] { throw 1; });
    loop.Post([&] { ++after; });
    auto timer = loop.CreateTimer();
    timer->SetOnTimer([] { throw 2; });
    timer->SetInterval(10);
    timer->SetEnabled(true);
    Advance(10);
    loop.ProcessMessages();
    Advance(10);
    loop.ProcessMessages();
    EXPECT_EQ(after, 1);
}

TEST_F(GuiLoopTest, TimerDestroyedFromItsOwnHandler) {
    std::unique_ptr<platform::GuiTimer> timer = loop.CreateTimer();
    auto other = loop.CreateTimer();
    int otherCount = 0;
    other->SetOnTimer([&] { ++otherCount; });
    timer->SetOnTimer([&] { timer.reset(); });
    for (auto* t : {timer.get(), other.get()}) {
        t->SetInterval(10);
        t->SetEnabled(true);
    }
    Advance(10);
    loop.ProcessMessages();
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(otherCount, 1);
}

TEST_F(GuiLoopTest, TimerDestroyedOnAnotherThreadWaitsForItsHandler) {
    auto timer = loop.CreateTimer();
    std::atomic<bool> inHandler{false}, release{false}, destroyed{false};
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
    Advance(10);
    loop.ProcessMessages();
    destroyer.join();
    releaser.join();
    EXPECT_TRUE(destroyed);
}

TEST(GuiLoopCurrent, InertWhenNoneInstalledAndScopesNest) {
    ASSERT_FALSE(platform::GuiLoopRunning());
    auto inertTimer = platform::CurrentGuiLoop().CreateTimer();
    inertTimer->SetInterval(7);
    inertTimer->SetEnabled(true);
    EXPECT_EQ(inertTimer->GetInterval(), 7);
    EXPECT_TRUE(inertTimer->GetEnabled());
    platform::ProcessMessages(); // harmless

    {
        platform::ManualGuiLoop outer;
        platform::GuiLoopScope outerScope(outer);
        EXPECT_EQ(&platform::CurrentGuiLoop(), &outer);
        EXPECT_TRUE(platform::IsGuiThread());
        bool otherThreadIsGui = true;
        std::thread([&] { otherThreadIsGui = platform::IsGuiThread(); }).join();
        EXPECT_FALSE(otherThreadIsGui);
        {
            platform::ManualGuiLoop inner;
            platform::GuiLoopScope innerScope(inner);
            EXPECT_EQ(&platform::CurrentGuiLoop(), &inner);
        }
        EXPECT_EQ(&platform::CurrentGuiLoop(), &outer);
        outer.SetRunning(false);
        EXPECT_FALSE(platform::GuiLoopRunning());
        EXPECT_FALSE(platform::IsGuiThread());
    }
    EXPECT_FALSE(platform::GuiLoopRunning());

    // A destroyed loop that was still installed removes itself.
    auto loop = std::make_unique<platform::ManualGuiLoop>();
    platform::SetCurrentGuiLoop(loop.get());
    loop.reset();
    EXPECT_FALSE(platform::GuiLoopRunning());
}

TEST(GuiLoopReal, RunUntilServesTimersOnRealTime) {
    platform::ManualGuiLoop loop;
    auto timer = loop.CreateTimer();
    std::atomic<int> count{0};
    std::thread::id handlerThread;
    timer->SetOnTimer([&] {
        handlerThread = std::this_thread::get_id();
        ++count;
    });
    timer->SetInterval(5);
    timer->SetEnabled(true);
    EXPECT_TRUE(loop.RunUntil([&] { return count >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_FALSE(loop.RunUntil([] { return false; }, std::chrono::milliseconds(5)));
}

} // namespace
