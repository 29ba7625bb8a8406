// test-labels: tsan
#include "platform/GuiLoop.h"
#include "platform/ManualGuiLoop.h"
#include "tests/platform/GuiLoopContract.h"
#include "tests/support/FakeTick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace guiloopcontract {
// Runs every contract test for ManualGuiLoop under the prefix Manual.
INSTANTIATE_TYPED_TEST_SUITE_P(Manual, GuiLoopContract, ::testing::Types<platform::ManualGuiLoop>);
} // namespace guiloopcontract

namespace {

// With no loop installed, CurrentGuiLoop still gives timers that keep their interval and enabled
// state. A GuiLoopScope installs its loop for its lifetime and restores the one before it;
// IsGuiThread holds only on the installing thread, and SetRunning(false) clears both queries while
// the loop stays installed.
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
    // Installed by raw pointer, so only its own destruction can uninstall it.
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
    // RunUntil serves timers on real time and on the calling thread: three 5 ms firings come well
    // within 10 s, and it returns false once 5 ms pass with the predicate never true.
    EXPECT_TRUE(loop.RunUntil([&] { return count >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_FALSE(loop.RunUntil([] { return false; }, std::chrono::milliseconds(5)));
}

} // namespace
