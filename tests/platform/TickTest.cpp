/*
 * Checks that GetTickCount advances in milliseconds, and that a source hook plus an offset add up
 * modulo 2^32.
 */
#include "platform/Tick.h"

#include <gtest/gtest.h>
#include <thread>

namespace {
uint32_t FixedTick() { return 0xFFFFFFF0u; }
} // namespace

TEST(Tick, AdvancesInMilliseconds) {
    uint32_t a = platform::GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t elapsed = platform::GetTickCount() - a;
    // 19 rather than 20 allows for rounding in the millisecond count.
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 2000u);
}

TEST(Tick, OffsetAndSourceHooksWrapLikeA32BitCounter) {
    platform::SetTickSource(&FixedTick);
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFF0u);
    platform::SetTickOffset(0x20);
    // 0xFFFFFFF0 + 0x20 wraps past 2^32 to 0x10.
    EXPECT_EQ(platform::GetTickCount(), 0x10u);
    platform::SetTickOffset(0);
    platform::SetTickSource(nullptr);
    EXPECT_NE(platform::GetTickCount(), 0xFFFFFFF0u);
}
