// Buffers taken from the system: zero-filled, moved without copying, and their memory given back
// to the system as soon as they are released, however large they grew.
#include "platform/PageBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace {

long long Resident() { return testsupport::AnonymousBytes(); }

constexpr long long kMiB = 1024 * 1024;

TEST(PageBufferTest, WrittenPagesAreResidentUntilTheBufferIsReleased) {
    const long long before = Resident();
    platform::PageBuffer buffer(64 * kMiB + 1);
    ASSERT_FALSE(buffer.Empty());
    EXPECT_EQ(buffer.Size(), static_cast<size_t>(64 * kMiB + 1));
    // Fresh pages read as zero and cost nothing until written.
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + buffer.Size(), [](uint8_t byte) { return byte == 0; }));
    std::memset(buffer.Data(), 0x5A, buffer.Size());
    EXPECT_GT(Resident(), before + 60 * kMiB);

    // Moving hands the pages over; the source is empty.
    platform::PageBuffer moved(std::move(buffer));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(moved.Data()[64 * kMiB], 0x5A);

    moved.Release();
    EXPECT_TRUE(moved.Empty());
    EXPECT_LT(Resident(), before + testsupport::kMemoryLeftOver);
}

TEST(PageBufferTest, AnEmptyRequestOrAnAssignmentLeavesNoPagesBehind) {
    EXPECT_TRUE(platform::PageBuffer(0).Empty());
    EXPECT_TRUE(platform::PageBuffer().Empty());
    const long long before = Resident();
    platform::PageBuffer first(32 * kMiB);
    std::memset(first.Data(), 1, first.Size());
    // Assigning over a buffer gives its pages back.
    first = platform::PageBuffer(4096);
    EXPECT_EQ(first.Size(), 4096u);
    EXPECT_LT(Resident(), before + testsupport::kMemoryLeftOver);
}

// Pages given back lazily stay mapped: they no longer count as the process's memory, can be
// written again at once, and a page only partly inside the range keeps its bytes.
TEST(PageBufferTest, PagesGivenBackLazilyCountNoMoreAndCanBeWrittenAgain) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const long long before = Resident();
    platform::PageBuffer buffer(32 * kMiB);
    std::memset(buffer.Data(), 0x33, buffer.Size());
    EXPECT_GT(Resident(), before + 30 * kMiB);

    buffer.GiveBackLazily(page / 2, 32 * kMiB);
    EXPECT_LT(Resident(), before + testsupport::kMemoryLeftOver);
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + page, [](uint8_t byte) { return byte == 0x33; }));
    EXPECT_EQ(buffer.Size(), 32u * kMiB);

    std::memset(buffer.Data(), 0x44, buffer.Size());
    EXPECT_GT(Resident(), before + 30 * kMiB);
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + buffer.Size(), [](uint8_t byte) { return byte == 0x44; }));
    // Ranges outside the buffer or inside one page give nothing back.
    buffer.GiveBackLazily(64 * kMiB, kMiB);
    buffer.GiveBackLazily(page + 1, page - 2);
    platform::PageBuffer().GiveBackLazily(0, kMiB);
    EXPECT_GT(Resident(), before + 30 * kMiB);
}

} // namespace
