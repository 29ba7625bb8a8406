#include "transport/SocketReceiveStream.h"

#include "tests/transport/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadString(SocketReceiveStream& stream, uint32_t count) {
    std::string bytes(count, '\0');
    const uint32_t read = stream.Read(bytes.data(), count);
    bytes.resize(read);
    return bytes;
}

void AppendText(SocketReceiveStream& stream, const std::string& text) {
    ASSERT_TRUE(stream.Append(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())));
}

TEST(SocketReceiveStreamTest, ReadTakesExactlyTheAmountOrNothing) {
    struct Case {
        uint32_t want;
        std::string expected;
        std::string left;
    };
    const Case cases[] = {
        {11, "", "0123456789"},          // fewer unread than asked: nothing taken
        {10, "0123456789", ""},          // exactly: the stream is emptied
        {4, "0123", "456789"},           // more: the rest stays readable
        {0, "", "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        SocketReceiveStream stream;
        // Two chunks read as one contiguous sequence.
        AppendText(stream, "01234");
        AppendText(stream, "56789");
        EXPECT_EQ(ReadString(stream, c.want), c.expected);
        EXPECT_EQ(stream.Available(), c.left.size());
        EXPECT_EQ(stream.IsEmpty(), c.left.empty());
        EXPECT_EQ(ReadString(stream, static_cast<uint32_t>(c.left.size())), c.left);
        EXPECT_TRUE(stream.IsEmpty());
    }
}

TEST(SocketReceiveStreamTest, ClearDropsAPartialMessageAndAFullReadGivesBackTheGrownBuffer) {
    SocketReceiveStream stream;
    AppendText(stream, std::string(300000, 'x'));
    EXPECT_GT(stream.Capacity(), SocketReceiveStream::kBlockSize);
    EXPECT_EQ(ReadString(stream, 100).size(), 100u);
    stream.Clear();
    EXPECT_TRUE(stream.IsEmpty());
    EXPECT_EQ(stream.Available(), 0u);
    EXPECT_EQ(ReadString(stream, 1), "");

    // A burst read to its end gives its memory back.
    AppendText(stream, std::string(5000000, 'y'));
    EXPECT_EQ(ReadString(stream, 5000000).size(), 5000000u);
    EXPECT_EQ(stream.Capacity(), SocketReceiveStream::kBlockSize);
    EXPECT_TRUE(stream.IsEmpty());
    AppendText(stream, "z");
    EXPECT_EQ(ReadString(stream, 1), "z");
}

TEST(SocketReceiveStreamTest, AReadOrClearThatNamesAnEndedConnectionTakesNothingOfTheNextOne) {
    SocketReceiveStream stream;
    EXPECT_EQ(stream.Connection(), 0u);
    AppendText(stream, "old-half");
    const uint64_t old = stream.Connection();
    stream.StartOver(); // the next connection begins: the old one's bytes are gone
    EXPECT_EQ(stream.Connection(), old + 1);
    EXPECT_TRUE(stream.IsEmpty());
    AppendText(stream, "new-frame");

    std::string bytes(3, '\0');
    EXPECT_EQ(stream.Read(bytes.data(), 3, old), 0u) << "the old connection's reader gets nothing";
    stream.Clear(old);
    EXPECT_EQ(stream.Available(), 9u) << "nor does its clear drop the new connection's bytes";
    EXPECT_EQ(stream.Read(bytes.data(), 3, stream.Connection()), 3u);
    EXPECT_EQ(bytes, "new");
    EXPECT_EQ(ReadString(stream, 1), "-") << "a read that names no connection reads whatever is there";
    stream.Clear(stream.Connection());
    EXPECT_TRUE(stream.IsEmpty());
}

// Against a plain queue: every mix of chunk and read sizes keeps the bytes and their order
// while consumed bytes are moved out of the way.
TEST(SocketReceiveStreamTest, CompactingKeepsEveryByteInOrder) {
    struct Case {
        uint32_t chunk;
        uint32_t frame;
    };
    const Case cases[] = {{1, 1}, {999, 1000}, {65536, 1000}, {70000, 100000}, {65536, 65535}, {4096, 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunk) + "/" + std::to_string(c.frame));
        SocketReceiveStream stream;
        std::deque<uint8_t> expected;
        std::vector<uint8_t> chunk(c.chunk), frame(c.frame);
        uint32_t next = 0;
        const uint64_t total = std::max<uint64_t>(4u * 1024 * 1024, 4ull * c.frame);
        for (uint64_t sent = 0; sent < total; sent += c.chunk) {
            for (uint8_t& byte : chunk) byte = static_cast<uint8_t>((next++ * 7) >> 3);
            ASSERT_TRUE(stream.Append(chunk.data(), c.chunk));
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            while (stream.Read(frame.data(), c.frame) == c.frame) {
                ASSERT_TRUE(std::equal(frame.begin(), frame.end(), expected.begin()));
                expected.erase(expected.begin(), expected.begin() + c.frame);
            }
            ASSERT_EQ(stream.Available(), expected.size());
        }
    }
}

TEST(SocketReceiveStreamTest, OneGibibyteInChunksEndingMidFrameStaysInAFewMebibytes) {
    constexpr uint32_t kChunk = 65536;
    constexpr uint32_t kFrame = 1000; // no chunk ever ends on a frame boundary
    constexpr uint64_t kTotal = 1ull << 30;
    SocketReceiveStream stream;
    std::vector<uint8_t> chunk(kChunk, 0x5A);
    std::vector<uint8_t> frame(kFrame);
    uint32_t largestCapacity = 0;
    uint64_t frames = 0;
    for (uint64_t sent = 0; sent < kTotal; sent += kChunk) {
        ASSERT_TRUE(stream.Append(chunk.data(), kChunk));
        while (stream.Read(frame.data(), kFrame) == kFrame) ++frames;
        largestCapacity = std::max(largestCapacity, stream.Capacity());
    }
    EXPECT_EQ(frames, kTotal / kFrame);
    EXPECT_LE(largestCapacity, 1024u * 1024);
}

TEST(SocketReceiveStreamTest, UnreadBytesAreCappedAndTheStreamStartsAfresh) {
    SocketReceiveStream stream;
    std::vector<uint8_t> chunk(1024 * 1024, 1);
    for (uint32_t i = 0; i < SocketReceiveStream::kMaxUnread / chunk.size(); ++i)
        ASSERT_TRUE(stream.Append(chunk.data(), static_cast<uint32_t>(chunk.size())));
    EXPECT_EQ(stream.Available(), SocketReceiveStream::kMaxUnread);
    const uint8_t one = 2;
    SocketReceiveStream::Refusal why = SocketReceiveStream::Refusal::None;
    EXPECT_FALSE(stream.Append(&one, 1, &why));
    EXPECT_EQ(why, SocketReceiveStream::Refusal::OverCap);
    EXPECT_TRUE(stream.IsEmpty());
    // Consumed bytes do not count against the cap.
    std::vector<uint8_t> sink(chunk.size());
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(stream.Append(chunk.data(), static_cast<uint32_t>(chunk.size())));
        ASSERT_EQ(stream.Read(sink.data(), static_cast<uint32_t>(sink.size() - 1)), sink.size() - 1);
    }
    EXPECT_EQ(stream.Available(), 200u);
}

TEST(SocketReceiveStreamTest, AChunkWithoutMemoryIsRefusedAndTheUnreadBytesBeforeItGoToo) {
    SocketReceiveStream stream;
    {
        sockettest::NoMemoryToGrow noMemory;
        AppendText(stream, std::string(60000, 'a')); // fits the first block
        const std::string more(10000, 'b');
        SocketReceiveStream::Refusal why = SocketReceiveStream::Refusal::None;
        EXPECT_FALSE(stream.Append(reinterpret_cast<const uint8_t*>(more.data()), 10000, &why));
        EXPECT_EQ(why, SocketReceiveStream::Refusal::NoMemory);
        // Nothing is left to read on from towards the hole.
        EXPECT_TRUE(stream.IsEmpty());
        EXPECT_EQ(ReadString(stream, 1), "");
        EXPECT_EQ(SocketReceiveStream::RefusalWarning(why, 10000),
                  "Warning! No memory for 10000 received bytes; connection dropped!");
    }
    // With memory to be had again, the stream takes chunks as before.
    AppendText(stream, std::string(100000, 'c'));
    EXPECT_EQ(ReadString(stream, 100000), std::string(100000, 'c'));
}

// Streams of one listening socket's connections share a budget: a chunk that would pass it is
// refused (its stream starts afresh), and bytes read, cleared or left in a stream that goes are
// given back.
TEST(SocketReceiveStreamTest, StreamsSharingABudgetHoldTheirUnreadBytesWithinItTogether) {
    constexpr uint32_t kChunk = 256 * 1024;
    auto budget = std::make_shared<SocketReceiveBudget>(4 * kChunk);
    const std::vector<uint8_t> chunk(kChunk, 7);
    SocketReceiveStream first(budget);
    SocketReceiveStream second(budget);
    for (SocketReceiveStream* stream : {&first, &first, &second, &second})
        ASSERT_TRUE(stream->Append(chunk.data(), kChunk));
    EXPECT_EQ(budget->Used(), 4u * kChunk);

    SocketReceiveStream::Refusal why = SocketReceiveStream::Refusal::None;
    EXPECT_FALSE(second.Append(chunk.data(), 1, &why));
    EXPECT_EQ(why, SocketReceiveStream::Refusal::OverBudget);
    EXPECT_TRUE(second.IsEmpty()) << "nothing is read on towards the refused chunk";
    EXPECT_EQ(budget->Used(), 2u * kChunk) << "the refused stream's bytes are given back";
    EXPECT_EQ(SocketReceiveStream::RefusalWarning(why, 1),
              "Warning! Unread bytes of all connections would pass their limit with 1 more; connection dropped!");

    std::vector<uint8_t> sink(kChunk);
    ASSERT_EQ(first.Read(sink.data(), kChunk), kChunk);
    EXPECT_EQ(budget->Used(), 1u * kChunk);
    ASSERT_TRUE(second.Append(chunk.data(), kChunk));
    first.Clear();
    EXPECT_EQ(budget->Used(), 1u * kChunk);
    {
        SocketReceiveStream third(budget);
        ASSERT_TRUE(third.Append(chunk.data(), kChunk));
        EXPECT_EQ(budget->Used(), 2u * kChunk);
    }
    EXPECT_EQ(budget->Used(), 1u * kChunk) << "a stream that goes gives its unread bytes back";
}

// A burst grows the buffer far beyond a block; once read, its memory goes back to the system.
TEST(SocketReceiveStreamTest, TheMemoryOfABurstGoesBackToTheSystemOnceItIsRead) {
    auto resident = [] { return testsupport::AnonymousBytes(); };
    const long long before = resident();
    SocketReceiveStream stream;
    const std::vector<uint8_t> chunk(65536, 3);
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(stream.Append(chunk.data(), static_cast<uint32_t>(chunk.size())));
    EXPECT_GT(resident(), before + 30ll * 1024 * 1024);
    std::vector<uint8_t> sink(chunk.size());
    while (stream.Read(sink.data(), static_cast<uint32_t>(sink.size())) != 0) {
    }
    EXPECT_EQ(stream.Capacity(), SocketReceiveStream::kBlockSize);
    EXPECT_LT(resident(), before + testsupport::kMemoryLeftOver);
}

// A reader that falls behind a fast sender again and again: the pages a burst gave back are
// written again by the next one, with no new buffer and every byte in order; and a reader that
// never reads to the end still holds only what is unread once a burst has passed.
TEST(SocketReceiveStreamTest, TheNextBurstWritesThePagesTheLastOneGaveBack) {
    const long long before = testsupport::AnonymousBytes();
    SocketReceiveStream stream;
    std::vector<uint8_t> chunk(65536);
    std::vector<uint8_t> sink(chunk.size());
    for (int burst = 0; burst < 3; ++burst) {
        SCOPED_TRACE(burst);
        // After the first burst no buffer can be had: the second and third need none.
        std::unique_ptr<sockettest::NoMemoryToGrow> noMemory;
        if (burst > 0) noMemory = std::make_unique<sockettest::NoMemoryToGrow>();
        // Each burst writes other bytes than the last one at the same place, so a page that kept
        // the old bytes would show.
        auto fill = [burst](int i) { return static_cast<uint8_t>(i + burst * 85); };
        for (int i = 0; i < 256; ++i) {
            std::fill(chunk.begin(), chunk.end(), fill(i));
            ASSERT_TRUE(stream.Append(chunk.data(), static_cast<uint32_t>(chunk.size())));
        }
        EXPECT_GE(stream.Capacity(), 16u * 1024 * 1024);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(stream.Read(sink.data(), static_cast<uint32_t>(sink.size())), sink.size());
            ASSERT_TRUE(std::all_of(sink.begin(), sink.end(),
                                    [&](uint8_t byte) { return byte == fill(i); }));
        }
        EXPECT_EQ(stream.Capacity(), SocketReceiveStream::kBlockSize);
        EXPECT_LT(testsupport::AnonymousBytes(), before + testsupport::kMemoryLeftOver);
    }

    // Read down to a partial frame, never to the end: the next chunk leaves the burst's pages behind.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(stream.Append(chunk.data(), static_cast<uint32_t>(chunk.size())));
    for (int i = 0; i < 255; ++i) ASSERT_EQ(stream.Read(sink.data(), static_cast<uint32_t>(sink.size())), sink.size());
    ASSERT_EQ(stream.Read(sink.data(), 65000), 65000u);
    ASSERT_TRUE(stream.Append(chunk.data(), 100));
    EXPECT_EQ(stream.Available(), 536u + 100u);
    EXPECT_LE(stream.Capacity(), 2 * SocketReceiveStream::kBlockSize);
    EXPECT_LT(testsupport::AnonymousBytes(), before + testsupport::kMemoryLeftOver);
}

// A stream socket pair: bytes written at one end wait at the other, where a chunk offers them.
class WaitingBytes {
public:
    WaitingBytes() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        reader_ = platform::TcpSocket(ends[0]);
        writer_ = ends[1];
    }
    ~WaitingBytes() { close(writer_); }
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    SocketChunk Chunk(bool keep = true) {
        return SocketChunk(reader_, SocketReceiveStream::kBlockSize, [keep] { return keep; });
    }
    // What is still waiting, read the ordinary way.
    std::string Left() {
        std::string bytes(SocketReceiveStream::kBlockSize, '\0');
        const int received = reader_.ReceiveWaiting(bytes.data(), bytes.size());
        bytes.resize(received > 0 ? static_cast<size_t>(received) : 0);
        return bytes;
    }

private:
    platform::TcpSocket reader_;
    int writer_ = -1;
};

// A chunk received straight into the stream reads as if it had been appended, in order with
// the chunks around it; one that arrives for a connection given up meanwhile, or none at all,
// leaves the stream as it was.
TEST(SocketReceiveStreamTest, AChunkReceivedStraightIntoTheStreamReadsAsAnAppendedOne) {
    auto budget = std::make_shared<SocketReceiveBudget>(1024 * 1024);
    SocketReceiveStream stream(budget);
    WaitingBytes socket;
    AppendText(stream, "ab");
    socket.Write("cde");
    SocketChunk chunk = socket.Chunk();
    ASSERT_TRUE(stream.AppendFrom(chunk));
    EXPECT_TRUE(chunk.Taken());
    EXPECT_EQ(chunk.Kept(), 3u);
    AppendText(stream, "f");
    EXPECT_EQ(budget->Used(), 6u) << "only the bytes that came count";
    EXPECT_EQ(ReadString(stream, 6), "abcdef");

    SocketChunk nothing = socket.Chunk();
    ASSERT_TRUE(stream.AppendFrom(nothing));
    EXPECT_EQ(nothing.Result(), -2);
    EXPECT_EQ(nothing.Kept(), 0u);

    socket.Write("late");
    SocketChunk givenUp = socket.Chunk(false);
    ASSERT_TRUE(stream.AppendFrom(givenUp));
    EXPECT_EQ(givenUp.Result(), 4);
    EXPECT_EQ(givenUp.Kept(), 0u);
    EXPECT_TRUE(stream.IsEmpty());
    EXPECT_EQ(budget->Used(), 0u);
    EXPECT_EQ(socket.Left(), "") << "the dropped bytes were taken off the connection";
}

// Where a whole chunk might not fit under the budget, or no memory can be had for one, the
// stream leaves the chunk waiting, its unread bytes untouched, for Append to decide on the bytes
// that actually came.
TEST(SocketReceiveStreamTest, AChunkThatMightNotFitIsLeftForAppend) {
    struct Case {
        const char* name;
        uint64_t budget;
        bool noMemory;
    };
    const Case cases[] = {
        {"budget short of a whole chunk", 60000, false},
        {"no memory to grow", 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<SocketReceiveBudget>(c.budget);
        SocketReceiveStream stream(budget);
        AppendText(stream, std::string(100, 'a')); // the first block
        std::unique_ptr<sockettest::NoMemoryToGrow> noMemory;
        if (c.noMemory) {
            noMemory = std::make_unique<sockettest::NoMemoryToGrow>();
            AppendText(stream, std::string(SocketReceiveStream::kBlockSize - 200, 'a')); // the block nearly full
        }
        const uint32_t unread = stream.Available();
        WaitingBytes socket;
        socket.Write("xyz");
        SocketChunk chunk = socket.Chunk();
        EXPECT_FALSE(stream.AppendFrom(chunk));
        EXPECT_FALSE(chunk.Taken());
        EXPECT_EQ(stream.Available(), unread);
        EXPECT_EQ(budget->Used(), unread);
        EXPECT_EQ(socket.Left(), "xyz");
    }
}

} // namespace
