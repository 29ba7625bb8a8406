// test-labels: tsan
#include "common/JexSingleThreadTimer.h"
#include "platform/ManualGuiLoop.h"
#include "platform/Tick.h"
#include "tests/support/FakeTick.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// The device lives as long as the process and runs its GUI walk on the loop that was current
// when it was made, so one loop, driven by the main thread, serves every test here.
platform::ManualGuiLoop* guiLoop = nullptr;

class GuiLoopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        guiLoop = new platform::ManualGuiLoop; // never destroyed, like the device
        platform::SetCurrentGuiLoop(guiLoop);
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiLoopEnvironment);

class SingleThreadTimerFakeTick : public ::testing::Test {
protected:
    testsupport::FakeTick tick{1000};
};

// A worker pass comes about every 11 ms; this is long enough for several even under sanitizers.
void LetTheWorkerPass() { std::this_thread::sleep_for(milliseconds(80)); }

TEST_F(SingleThreadTimerFakeTick, FiresOnTimeAcrossTheTickCounterWrap) {
    struct Case {
        const char* name;
        uint32_t firstFiring; // tick of the first (woken) firing
    };
    // The second case fires exactly at tick 0, which must not read as "woken".
    const Case cases[] = {{"wrap inside the interval", 0xFFFFFFC0u}, {"firing at tick 0", 0xFFFFFF9Cu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tick.Set(c.firstFiring);
        std::atomic<int> count{0};
        std::vector<uint32_t> ticks;
        std::mutex lock;
        JexSingleThreadTimer timer;
        timer.SetOnTimer([&](JexSingleThreadTimer* sender) {
            EXPECT_EQ(sender, &timer);
            std::lock_guard<std::mutex> guard(lock);
            ticks.push_back(platform::GetTickCount());
            ++count;
        });
        timer.SetEnabled(true);
        timer.SetInterval(100); // wakes: fires at the next pass
        ASSERT_TRUE(testsupport::WaitUntil([&] { return count == 1; }));
        tick.Set(c.firstFiring + 99); // past the wrap in the first case
        LetTheWorkerPass();
        EXPECT_EQ(count, 1);
        tick.Set(c.firstFiring + 100);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return count == 2; }));
        LetTheWorkerPass();
        EXPECT_EQ(count, 2);
        tick.Set(c.firstFiring + 200);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return count == 3; }));
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(ticks[1], c.firstFiring + 100);
        EXPECT_EQ(ticks[2], c.firstFiring + 200);
    }
}

TEST_F(SingleThreadTimerFakeTick, GuiModeTimersAreServedOnlyByTheGuiWalkUntilSwitched) {
    std::atomic<int> count{0};
    std::atomic<bool> onGuiThread{false};
    JexSingleThreadTimer timer;
    timer.SetThreadEventEnabled(false);
    timer.SetOnTimer([&](JexSingleThreadTimer*) {
        onGuiThread = std::this_thread::get_id() == guiLoop->GuiThreadId();
        ++count;
    });
    timer.SetEnabled(true);
    timer.SetInterval(100);
    LetTheWorkerPass();
    EXPECT_EQ(count, 0); // the worker does not serve it

    tick.Advance(10); // the device's 10 ms GUI timer comes due
    guiLoop->ProcessMessages();
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(onGuiThread);

    timer.SetThreadEventEnabled(true); // no re-registration needed
    timer.SetEvent();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return count == 2; }));
    EXPECT_FALSE(onGuiThread);
}

TEST(JexSingleThreadTimer, IntervalZeroOrNegativeNeverFires) {
    std::atomic<int> count{0};
    std::vector<std::unique_ptr<JexSingleThreadTimer>> timers;
    for (int interval : {0, -1, -100}) {
        for (bool threadEvents : {true, false}) {
            auto timer = std::make_unique<JexSingleThreadTimer>();
            timer->SetThreadEventEnabled(threadEvents);
            timer->SetOnTimer([&](JexSingleThreadTimer*) { ++count; });
            timer->SetEnabled(true);
            timer->SetInterval(interval);
            timers.push_back(std::move(timer));
        }
    }
    guiLoop->RunFor(milliseconds(80));
    EXPECT_EQ(count, 0);
}

TEST(JexSingleThreadTimer, HandlersThatDestroyTimersDuringAWalk) {
    // Every handler destroys every timer still alive, itself included: whichever fires first
    // ends them all, wherever it stands in the walk.
    constexpr int kTimers = 5;
    std::mutex lock;
    std::vector<std::unique_ptr<JexSingleThreadTimer>> timers(kTimers);
    std::atomic<int> calls{0};
    for (auto& timer : timers) {
        timer = std::make_unique<JexSingleThreadTimer>();
        timer->SetOnTimer([&](JexSingleThreadTimer*) {
            ++calls;
            std::lock_guard<std::mutex> guard(lock);
            for (auto& t : timers) t.reset();
        });
        timer->SetInterval(10000); // woken: due at the first pass once enabled
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& timer : timers) timer->SetEnabled(true);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return calls >= 1; }));
    LetTheWorkerPass();
    EXPECT_EQ(calls, 1);
    std::lock_guard<std::mutex> guard(lock);
    timers.clear();
}

TEST(JexSingleThreadTimer, DestructorWaitsForARunningHandlerAndThrowersDoNotStopOthers) {
    std::atomic<bool> entered{false}, finished{false};
    auto slow = std::make_unique<JexSingleThreadTimer>();
    slow->SetOnTimer([&](JexSingleThreadTimer*) {
        entered = true;
        std::this_thread::sleep_for(milliseconds(100));
        finished = true;
    });
    slow->SetEnabled(true);
    slow->SetInterval(60000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return entered.load(); }));
    slow.reset();
    EXPECT_TRUE(finished);

    std::atomic<int> thrown{0}, counted{0};
    JexSingleThreadTimer thrower, counter;
    thrower.SetOnTimer([&](JexSingleThreadTimer*) {
        ++thrown;
        throw std::runtime_error("handler failure");
    });
    counter.SetOnTimer([&](JexSingleThreadTimer*) { ++counted; });
    for (auto* t : {&thrower, &counter}) {
        t->SetEnabled(true);
        t->SetInterval(20);
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return thrown >= 3 && counted >= 3; }));
}

TEST(JexSingleThreadTimer, OneDeviceForTheProcess) {
    // Timers made at once on several threads (the first ones of this process when the test
    // runs alone) all find the same device.
    constexpr int kThreads = 4;
    std::vector<JexSingleThreadTimerDevice*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] {
            JexSingleThreadTimer t;
            seen[i] = JexSingleThreadTimerDevice::Instance();
        });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (auto* device : seen) EXPECT_EQ(device, seen[0]);
    EXPECT_EQ(JexSingleThreadTimerDevice::Instance(), seen[0]);
}

} // namespace
