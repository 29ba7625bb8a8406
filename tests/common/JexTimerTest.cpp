// test-labels: tsan
#include "common/JexTimer.h"
#include "platform/ManualGuiLoop.h"
#include "tests/support/FakeTick.h"
#include "tests/support/NoNewThreads.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

// Real-time bounds stretch on slower builds; where a bound is compared with an interval, the
// interval stretches with it.
constexpr long kSlack = testsupport::TimingSlack();

// Records handler calls: when each began and ended, on which thread, and any overlap.
struct Calls {
    std::mutex lock;
    std::vector<Clock::time_point> begins, ends;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> count{0};

    // Raises maxRunning to the current overlap count. On failure, compare_exchange_weak reloads
    // seen, so the loop ends once a value at least as high is stored.
    void Begin() {
        int now = ++running;
        int seen = maxRunning;
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard<std::mutex> guard(lock);
        begins.push_back(Clock::now());
        threads.push_back(std::this_thread::get_id());
    }
    // The end time is pushed before count goes up. So once WaitFor(n) succeeds, the first n
    // entries of begins and ends exist.
    void End() {
        {
            std::lock_guard<std::mutex> guard(lock);
            ends.push_back(Clock::now());
        }
        --running;
        ++count;
    }
    bool WaitFor(int n, milliseconds timeout = milliseconds(10000)) {
        return testsupport::WaitUntil([&] { return count >= n; }, timeout);
    }
};

// ---- thread mode (real time, generous bounds) ----

TEST(JexTimerThreadMode, FirstTickAtOnceThenIntervalsFromTheEndOfASlowHandler) {
    Calls calls;
    JexTimer timer;
    timer.SetOnTimer([&](JexTimer* sender) {
        EXPECT_EQ(sender, &timer);
        calls.Begin();
        std::this_thread::sleep_for(milliseconds(500));
        calls.End();
    });
    // With a 500 ms handler and a 300 ms interval, a timer counting from handler starts would
    // begin again right after each end. A gap of at least interval - 10 from ends[0] to begins[1]
    // rules that out; the 10 ms is allowed for clock rounding.
    const int interval = static_cast<int>(300 * kSlack);
    timer.SetInterval(interval);
    auto enabledAt = Clock::now();
    timer.SetEnabled(true);
    ASSERT_TRUE(calls.WaitFor(2));
    timer.SetEnabled(false);
    std::lock_guard<std::mutex> guard(calls.lock);
    // The interval was set before enabling: the first tick does not wait it out.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(calls.begins[0] - enabledAt).count(), 250 * kSlack);
    // The next tick is counted from the end of the previous handler, never its start.
    auto gap = std::chrono::duration_cast<milliseconds>(calls.begins[1] - calls.ends[0]).count();
    EXPECT_GE(gap, interval - 10);
    EXPECT_LT(gap, interval + 1500 * kSlack);
    // Calls never overlap, and they run on a worker thread, not the test's.
    EXPECT_EQ(calls.maxRunning, 1);
    EXPECT_NE(calls.threads[0], std::this_thread::get_id());
}

// A worker whose thread could not be made would never tick: the timer keeps none, so that its
// owner can tell and try again.
TEST(JexTimerThreadMode, ATimerMadeWhenNoThreadCanBeMadeHasNoWorkerUntilOneCanBe) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    // The interval, enabled flag, handler and wake set while there is no worker are kept. The
    // worker made by RetryWorker ticks with them, and a second RetryWorker keeps that one worker.
    auto timer = testsupport::MadeWithoutThreads<JexTimer>();
    ASSERT_NE(timer, nullptr) << "no limit on threads could be put in force";
    EXPECT_FALSE(timer->HasWorker());
    std::atomic<int> count{0};
    timer->SetOnTimer([&](JexTimer*) { ++count; });
    timer->SetInterval(10);
    timer->SetEnabled(true);
    timer->SetEvent();

    EXPECT_TRUE(timer->RetryWorker());
    EXPECT_TRUE(timer->HasWorker());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return count > 0; }));
    EXPECT_TRUE(timer->RetryWorker()) << "one worker, kept";
}

TEST(JexTimerThreadMode, WakesDuringAHandlerGiveExactlyOneExtraTick) {
    Calls calls;
    JexTimer timer;
    timer.SetOnTimer([&](JexTimer* sender) {
        calls.Begin();
        // count is still 0 only during the first call, because End raises it after the wakes. The
        // two wakes made there must yield exactly one more call: the 60 s interval cannot add one
        // within the 200 ms wait.
        if (calls.count == 0) {
            sender->SetEvent();
            sender->SetEvent();
            std::this_thread::sleep_for(milliseconds(20));
        }
        calls.End();
    });
    timer.SetInterval(60000);
    timer.SetEnabled(true); // the first tick comes at once (SetInterval woke the worker)
    ASSERT_TRUE(calls.WaitFor(2));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(calls.count, 2);
}

TEST(JexTimerThreadMode, IntervalZeroOrNegativeNeverFires) {
    for (int interval : {0, -1, -300}) {
        SCOPED_TRACE(interval);
        std::atomic<int> count{0};
        JexTimer timer;
        timer.SetOnTimer([&](JexTimer*) { ++count; });
        timer.SetInterval(interval);
        timer.SetEnabled(true);
        // Even an explicit wake does not fire a timer whose interval is zero or below.
        timer.SetEvent();
        std::this_thread::sleep_for(milliseconds(60));
        EXPECT_EQ(count, 0);
    }
}

TEST(JexTimerThreadMode, AThrowingHandlerKeepsTheTimerTicking) {
    std::atomic<int> count{0};
    JexTimer timer;
    timer.SetOnTimer([&](JexTimer*) {
        ++count;
        throw std::runtime_error("handler failure");
    });
    // Every call throws, yet at 5 ms the timer must reach three calls.
    timer.SetInterval(5);
    timer.SetEnabled(true);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return count >= 3; }));
}

TEST(JexTimerThreadMode, DestroyingALongIntervalTimerIsQuickAndWaitsForItsHandler) {
    struct Case {
        const char* name;
        bool enabled;
        bool handlerRunning; // destroy while a (100 ms) handler call is in progress
    };
    const Case cases[] = {
        {"enabled, waiting out 60 s", true, false},
        {"disabled", false, false},
        {"handler in progress", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> entered{0};
        std::atomic<bool> handlerDone{false};
        auto timer = std::make_unique<JexTimer>();
        timer->SetOnTimer([&](JexTimer*) {
            ++entered;
            if (c.handlerRunning) std::this_thread::sleep_for(milliseconds(100));
            handlerDone = true;
        });
        timer->SetInterval(60000);
        timer->SetEnabled(c.enabled);
        // Enabled cases wait for the immediate first tick. The idle case waits for that tick to
        // finish, so the worker is back in its 60 s wait. The running case waits only for the
        // handler to start, so destruction lands inside its 100 ms sleep.
        if (c.enabled) {
            if (c.handlerRunning)
                ASSERT_TRUE(testsupport::WaitUntil([&] { return entered == 1; }));
            else
                ASSERT_TRUE(testsupport::WaitUntil([&] { return handlerDone.load(); }));
        }
        std::this_thread::sleep_for(milliseconds(20)); // the worker is in its wait (or handler)
        auto start = Clock::now();
        timer.reset();
        auto took = MsSince(start);
        // With a handler running, reset must not return before the handler ends. Otherwise
        // destruction must take under 50 * kSlack ms, not the 60 s interval.
        if (c.handlerRunning) {
            EXPECT_TRUE(handlerDone); // no handler outlives the destructor
        } else {
            EXPECT_LT(took, 50 * kSlack);
        }
        // Exactly the immediate first tick when enabled, and no call when disabled.
        EXPECT_EQ(entered, c.enabled ? 1 : 0);
    }
}

TEST(JexTimerThreadMode, DestroyingAnIdleTimerWaitsOutNoTime) {
    // Disabled (its worker sleeps until it is enabled), and enabled but waiting out a long
    // interval: either way the destructor wakes the worker instead of waiting for it.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled, 60 s interval" : "disabled");
        std::unique_ptr<JexTimer> timer;
        // The check uses the shortest of three teardown timings, so a single scheduling delay does
        // not fail it.
        const double shortest = testsupport::ShortestMs(
            3,
            [&] {
                timer = std::make_unique<JexTimer>();
                timer->SetOnTimer([](JexTimer*) {});
                timer->SetInterval(60000);
                timer->SetEnabled(enabled);
                std::this_thread::sleep_for(milliseconds(30)); // the worker has gone to sleep
            },
            [&] { timer.reset(); });
        EXPECT_LT(shortest, testsupport::kIdleTeardownMs);
    }
}

TEST(JexTimerThreadMode, DestroyedOrSwitchedFromInsideItsOwnHandler) {
    platform::ManualGuiLoop loop;
    // The scope makes this loop current, so a switch to GUI mode from inside the handler has a
    // loop to register with.
    platform::GuiLoopScope scope(loop);
    enum class Action { Destroy, SwitchToGui };
    for (Action action : {Action::Destroy, Action::SwitchToGui}) {
        SCOPED_TRACE(action == Action::Destroy ? "destroy" : "switch");
        std::atomic<int> count{0};
        std::atomic<bool> acted{false};
        auto timer = std::make_unique<JexTimer>();
        JexTimer* raw = timer.get();
        std::mutex ownerLock;
        timer->SetOnTimer([&](JexTimer* sender) {
            ++count;
            // Only the first call acts; any later call just counts.
            if (acted.exchange(true)) return;
            if (action == Action::Destroy) {
                // The handler and the final reset both take ownerLock, so the test thread's reset
                // cannot run at the same time as the handler's.
                std::lock_guard<std::mutex> guard(ownerLock);
                timer.reset();
            } else {
                sender->SetThreadEventEnabled(false);
            }
        });
        auto start = Clock::now();
        timer->SetInterval(5);
        timer->SetEnabled(true);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return acted.load(); }));
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(count, 1); // the worker ended with its handler
        EXPECT_LT(MsSince(start), 2000 * kSlack); // nobody waited out a bounded stop
        if (action == Action::SwitchToGui) {
            EXPECT_TRUE(raw->HasGuiTimer());
            EXPECT_FALSE(raw->HasWorker());
            // After the switch, the worker is gone and a GUI timer exists. The second call must
            // come from pumping this loop.
            EXPECT_TRUE(loop.RunUntil([&] { return count >= 2; }, milliseconds(5000)));
        }
        std::lock_guard<std::mutex> guard(ownerLock);
        timer.reset();
    }
}

// ---- GUI mode (manual loop, tick count moved by the test) ----

class JexTimerGuiMode : public ::testing::Test {
protected:
    void Advance(uint32_t ms) { tick.Advance(ms); }
    // Moves time in steps, pumping after each, as a running loop would.
    void Run(uint32_t ms, uint32_t step = 10) {
        // Runs ceil(ms / step) steps: Run(290) advances the tick 29 times by 10 and pumps after
        // each step.
        for (uint32_t done = 0; done < ms; done += step) {
            Advance(step);
            loop.ProcessMessages();
        }
    }

    // tick is declared first, so it is built before the loop and scope and destroyed after them.
    testsupport::FakeTick tick{5000};
    platform::ManualGuiLoop loop;
    platform::GuiLoopScope scope{loop};
};

TEST_F(JexTimerGuiMode, HandlerRunsOnTheGuiThreadAndIsNeverReEnteredByItsOwnPump) {
    JexTimer timer;
    timer.SetThreadEventEnabled(false);
    std::vector<uint32_t> begins, ends;
    int depth = 0, maxDepth = 0;
    timer.SetOnTimer([&](JexTimer* sender) {
        EXPECT_EQ(sender, &timer);
        EXPECT_EQ(std::this_thread::get_id(), loop.GuiThreadId());
        maxDepth = std::max(maxDepth, ++depth);
        begins.push_back(tick.Get());
        // Pumping here moves time 500 ms on inside the handler. depth would reach 2 if this pump
        // re-entered the handler.
        for (int i = 0; i < 50; ++i) { // a 500 ms handler that pumps messages meanwhile
            Advance(10);
            loop.ProcessMessages();
        }
        ends.push_back(tick.Get());
        --depth;
    });
    timer.SetInterval(300);
    timer.SetEnabled(true);
    timer.SetEvent(); // nothing in GUI mode
    // 290 ms is short of the 300 ms interval, so nothing has fired yet.
    Run(290);
    EXPECT_TRUE(begins.empty());
    Run(1600);
    ASSERT_GE(begins.size(), 2u);
    EXPECT_EQ(maxDepth, 1);
    for (size_t i = 1; i < begins.size(); ++i) {
        // Unsigned difference of fake ticks. The next call comes 300 ms after the previous handler
        // ended, rounded up to the next 10 ms pump step.
        uint32_t gap = begins[i] - ends[i - 1];
        EXPECT_GE(gap, 300u);
        EXPECT_LE(gap, 310u);
    }
}

TEST_F(JexTimerGuiMode, IntervalZeroNeverFiresAndAThrowingHandlerIsReArmed) {
    int count = 0;
    JexTimer timer;
    timer.SetThreadEventEnabled(false);
    timer.SetOnTimer([&](JexTimer*) {
        ++count;
        throw 1;
    });
    // Enabled without any interval set, it does not fire; nor does it at -5.
    timer.SetEnabled(true);
    Run(1000);
    EXPECT_EQ(count, 0);
    timer.SetInterval(-5);
    Run(1000);
    EXPECT_EQ(count, 0);
    timer.SetInterval(100);
    Run(1000);
    // At 100 ms over 1000 ms this is about ten calls. At least 9 must come, though each one throws
    // a non-std exception.
    EXPECT_GE(count, 9);
}

TEST_F(JexTimerGuiMode, HandlerDisablingOrDestroyingItsTimer) {
    int count = 0;
    JexTimer disabling;
    disabling.SetThreadEventEnabled(false);
    disabling.SetOnTimer([&](JexTimer* sender) {
        ++count;
        // Disabling from inside the handler holds: a single call in 500 ms and GetEnabled is
        // false.
        sender->SetEnabled(false);
    });
    disabling.SetInterval(50);
    disabling.SetEnabled(true);
    Run(500);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(disabling.GetEnabled());

    int destroyedCount = 0;
    auto destroying = std::make_unique<JexTimer>();
    destroying->SetThreadEventEnabled(false);
    destroying->SetOnTimer([&](JexTimer*) {
        ++destroyedCount;
        // The handler frees its own timer. The remaining pumps must not call it again.
        destroying.reset();
    });
    destroying->SetInterval(50);
    destroying->SetEnabled(true);
    Run(500);
    EXPECT_EQ(destroyedCount, 1);
    EXPECT_EQ(destroying, nullptr);
}

TEST_F(JexTimerGuiMode, SwitchingModesKeepsPropertiesAndExactlyOneDriver) {
    std::atomic<int> count{0};
    std::atomic<bool> onGuiThread{false};
    JexTimer timer;
    EXPECT_TRUE(timer.HasWorker());
    EXPECT_FALSE(timer.HasGuiTimer());
    timer.SetOnTimer([&](JexTimer*) {
        onGuiThread = std::this_thread::get_id() == loop.GuiThreadId();
        ++count;
    });
    timer.SetInterval(20);
    timer.SetEnabled(true);

    // Switching to GUI mode swaps the worker for a GUI timer and keeps interval, enabled flag and
    // handler. At 20 ms, 200 ms of pumping must give at least 5 calls on the GUI thread.
    timer.SetThreadEventEnabled(false);
    EXPECT_FALSE(timer.HasWorker());
    EXPECT_TRUE(timer.HasGuiTimer());
    EXPECT_EQ(timer.GetInterval(), 20);
    EXPECT_TRUE(timer.GetEnabled());
    EXPECT_TRUE(static_cast<bool>(timer.GetOnTimer()));
    count = 0;
    Run(200);
    EXPECT_GE(count, 5);
    EXPECT_TRUE(onGuiThread);

    timer.SetThreadEventEnabled(true);
    EXPECT_TRUE(timer.HasWorker());
    EXPECT_FALSE(timer.HasGuiTimer());
    int before = count;
    // Once switched back, pumping serves nothing. The wake is served by the new worker, off the
    // GUI thread.
    Run(200); // the GUI loop no longer serves it
    timer.SetEvent();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return count > before; }));
    EXPECT_FALSE(onGuiThread);
    timer.SetThreadEventEnabled(true); // no change
    EXPECT_TRUE(timer.HasWorker());
}

TEST_F(JexTimerGuiMode, ADesignedTimerIsInert) {
    // With this owner, the timer reports Designing and never gets a worker or a GUI timer. The
    // mode flag is still stored.
    platform::Component form(nullptr, true);
    JexTimer timer(&form);
    EXPECT_TRUE(timer.Designing());
    EXPECT_EQ(timer.GetOwner(), &form);
    EXPECT_FALSE(timer.HasWorker());
    EXPECT_FALSE(timer.HasGuiTimer());
    timer.SetThreadEventEnabled(false);
    EXPECT_FALSE(timer.GetThreadEventEnabled());
    EXPECT_FALSE(timer.HasWorker());
    EXPECT_FALSE(timer.HasGuiTimer());
}

} // namespace
