// test-labels: tsan
#include "common/JexMemoryStream.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a string from exactly GetSize bytes at GetMemory, so embedded zero bytes are kept and
// only the valid bytes are compared.
std::string Contents(const JexMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.GetMemory()),
                       static_cast<size_t>(stream.GetSize()));
}

// Writes the bytes 0, 1, 2, … (each cut to uint8_t, so they repeat every 256) in a single Write;
// sizes of zero or below write nothing.
void Fill(JexMemoryStream& stream, int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    if (size > 0) stream.Write(bytes.data(), size);
}

} // namespace

TEST(JexMemoryStream, SeekFollowsItsOriginTable) {
    // Each case is a stream of size bytes, a start position, the Seek arguments and the expected
    // position. Origin 0 counts from the start, 1 from the current position, 2 from the end, and
    // the result is clamped to [0, size]. For example, {10, 3, -4, 2, 6} gives 10 - 4 = 6. An
    // origin outside 0..2 (3 or -1) leaves the position where it was. The INT32_MAX case expects
    // 10, not a wrapped negative sum of 3 + INT32_MAX.
    struct Case {
        int size, position, offset, origin, expected;
    };
    const std::vector<Case> cases = {
        {10, 5, -3, 0, 0},  {10, 5, 0, 0, 0},    {10, 5, 4, 0, 4},    {10, 5, 50, 0, 10},
        {10, 3, -5, 1, 0},  {10, 10, -5, 1, 5},  {10, 3, 4, 1, 7},    {10, 3, 40, 1, 10},
        {10, 3, 0, 1, 3},   {10, 3, 0, 2, 10},   {10, 3, 7, 2, 10},   {10, 3, -4, 2, 6},
        {3, 3, -5, 2, 0},   {10, 3, 2, 3, 3},    {10, 3, 2, -1, 3},
        {10, 3, INT32_MAX, 1, 10},               {10, 3, INT32_MIN, 1, 0},
        {10, 3, INT32_MIN, 2, 0},
    };
    for (const Case& c : cases) {
        JexMemoryStream stream;
        Fill(stream, c.size);
        stream.SetPosition(c.position);
        // Stops the case at once if the start position was clamped, since Seek would then be
        // tested from the wrong place.
        ASSERT_EQ(stream.GetPosition(), c.position);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected)
            << c.size << " " << c.position << " " << c.offset << " " << c.origin;
        EXPECT_EQ(stream.GetPosition(), c.expected);
        // Seek never changes the size, even when the offset points far past the end.
        EXPECT_EQ(stream.GetSize(), c.size);
    }
}

TEST(JexMemoryStream, ReadWriteAndPositions) {
    JexMemoryStream stream;
    // A new stream already has one 65536-byte block before anything is written.
    EXPECT_EQ(stream.GetCapacity(), 65536);
    EXPECT_EQ(stream.Write("abcdef", 6), 6);
    // Zero and negative counts are not errors: they write nothing and return 0.
    EXPECT_EQ(stream.Write("x", 0), 0);
    EXPECT_EQ(stream.Write("x", -1), 0);
    EXPECT_EQ(stream.GetPosition(), 6);
    stream.SetPosition(2);
    // Overwriting inside the data replaces bytes in place and leaves the size at 6.
    EXPECT_EQ(stream.Write("XY", 2), 2);
    EXPECT_EQ(Contents(stream), "abXYef");
    // A negative position is ignored, keeping the 4 left by the two-byte write at 2; a position
    // past the end is clamped to the size.
    stream.SetPosition(-1);
    EXPECT_EQ(stream.GetPosition(), 4);
    stream.SetPosition(100);
    EXPECT_EQ(stream.GetPosition(), 6);

    char out[10] = {};
    stream.SetPosition(3);
    EXPECT_EQ(stream.Read(out, 0), 0);
    EXPECT_EQ(stream.Read(out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "Ye");
    // Only one byte remains after position 5, so a 10-byte read returns 1, and a further read
    // returns 0.
    EXPECT_EQ(stream.Read(out, 10), 1);
    EXPECT_EQ(out[0], 'f');
    EXPECT_EQ(stream.Read(out, 10), 0);
    EXPECT_EQ(stream.GetPosition(), 6);
}

TEST(JexMemoryStream, GrowsInBlocksAndClearShrinks) {
    JexMemoryStream stream;
    // 65530 bytes fit in the first block. The next 10 bring the size to 65540, which needs a
    // second block, so capacity becomes 131072. The loop checks that growing kept every earlier
    // byte.
    Fill(stream, 65530);
    EXPECT_EQ(stream.GetCapacity(), 65536);
    EXPECT_EQ(stream.Write("0123456789", 10), 10);
    EXPECT_EQ(stream.GetCapacity(), 131072);
    EXPECT_EQ(stream.GetSize(), 65540);
    EXPECT_EQ(stream.GetPosition(), 65540);
    for (int i = 0; i < 65530; ++i)
        ASSERT_EQ(stream.GetMemory()[i], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(std::memcmp(stream.GetMemory() + 65530, "0123456789", 10), 0);

    // Clear empties the stream and also gives back capacity down to one block.
    stream.Clear();
    EXPECT_EQ(stream.GetCapacity(), 65536);
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
}

// Appending piece after piece reallocates a logarithmic number of times, so the total copy
// work stays linear in the bytes appended.
TEST(JexMemoryStream, AppendingGrowsGeometrically) {
    // 320 writes of 100000 bytes make 32,000,000 bytes. Capacity must change at most 12 times,
    // always stay a multiple of 65536, and end below twice the size plus two blocks.
    JexMemoryStream stream;
    const std::vector<uint8_t> piece(100000, 0x5A);
    int growths = 0;
    int capacity = stream.GetCapacity();
    for (int i = 0; i < 320; ++i) {
        ASSERT_EQ(stream.Write(piece.data(), static_cast<int>(piece.size())), 100000);
        if (stream.GetCapacity() != capacity) {
            ++growths;
            capacity = stream.GetCapacity();
            EXPECT_EQ(capacity % 65536, 0);
        }
    }
    EXPECT_EQ(stream.GetSize(), 32000000);
    EXPECT_LE(growths, 12);
    EXPECT_LT(stream.GetCapacity(), 2 * 32000000 + 65536 * 2);
}

TEST(JexMemoryStream, SetSizeClampsThePositionAndKeepsValidBytes) {
    JexMemoryStream stream;
    Fill(stream, 100);
    // Shrinking below the position pulls the position down to the new size (100 to 40). Growing
    // later leaves a position of 10 alone.
    stream.SetSize(40);
    EXPECT_EQ(stream.GetSize(), 40);
    EXPECT_EQ(stream.GetPosition(), 40);
    stream.SetPosition(10);
    stream.SetSize(60);
    EXPECT_EQ(stream.GetSize(), 60);
    EXPECT_EQ(stream.GetPosition(), 10);

    // After shrinking to 40 and growing to 60, then to 200000, only bytes below 40 are checked as
    // kept and bytes from 60 on as zero; bytes 40..59 are not checked.
    stream.SetSize(200000);
    EXPECT_EQ(stream.GetSize(), 200000);
    EXPECT_EQ(stream.GetCapacity() % 65536, 0);
    EXPECT_GT(stream.GetCapacity(), 200000);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(stream.GetMemory()[i], static_cast<uint8_t>(i));
    for (int i = 60; i < 200000; ++i) ASSERT_EQ(stream.GetMemory()[i], 0) << i;

    // Zero and negative sizes both empty the stream and drop it to one block. The Fill of 70000
    // between rounds grows it past one block again, so each round tests the shrink afresh.
    for (int size : {0, -5}) {
        stream.SetSize(size);
        EXPECT_EQ(stream.GetSize(), 0);
        EXPECT_EQ(stream.GetPosition(), 0);
        EXPECT_EQ(stream.GetCapacity(), 65536);
        Fill(stream, 70000);
    }
}

// A reader polls size and position while a writer appends and rewinds.
TEST(JexMemoryStream, SizeAndPositionMayBeReadWhileAnotherThreadWrites) {
    JexMemoryStream stream;
    std::atomic<bool> done{false};
    // The reader only checks that neither value is ever seen negative while the writer appends,
    // seeks back and resizes.
    std::thread reader([&] {
        int last = 0;
        while (!done) {
            const int size = stream.GetSize();
            const int position = stream.GetPosition();
            EXPECT_GE(size, 0);
            EXPECT_GE(position, 0);
            last = size;
        }
        (void)last;
    });
    const char chunk[64] = {};
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 50; ++i) stream.Write(chunk, sizeof chunk);
        // Moves 10 back from the current position. The sizes then alternate between 0 and 100, so
        // both size and position move down as well as up.
        stream.Seek(-10, 1);
        stream.SetSize(round % 2 ? 0 : 100);
    }
    // The reader is stopped and joined before the stream goes out of scope.
    done = true;
    reader.join();
}
