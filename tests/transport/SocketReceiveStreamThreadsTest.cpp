// test-labels: tsan
#include "transport/SocketReceiveStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

uint8_t ByteAt(uint64_t index) { return static_cast<uint8_t>((index * 131) ^ (index >> 9)); }

// One thread appends while another takes exact amounts, as a socket and its reader do: every
// byte arrives once and in order, whatever the chunk and piece sizes.
TEST(SocketReceiveStreamThreadsTest, AReaderTakesEveryByteInOrderWhileChunksArrive) {
    constexpr uint64_t kTotal = 24ull << 20;
    SocketReceiveStream stream;
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        std::mt19937 random(7);
        std::vector<uint8_t> piece(100000);
        uint64_t next = 0;
        while (next < kTotal && !failed) {
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(random() % 100000 + 1, kTotal - next));
            if (stream.Read(piece.data(), want) != want) {
                std::this_thread::yield();
                continue;
            }
            for (uint32_t i = 0; i < want; ++i)
                if (piece[i] != ByteAt(next + i)) failed = true;
            next += want;
        }
    });
    std::mt19937 random(11);
    std::vector<uint8_t> chunk(70000);
    for (uint64_t sent = 0; sent < kTotal && !failed;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(random() % 70000 + 1, kTotal - sent));
        for (uint32_t i = 0; i < count; ++i) chunk[i] = ByteAt(sent + i);
        while (stream.Available() > (8u << 20)) std::this_thread::yield();
        ASSERT_TRUE(stream.Append(chunk.data(), count));
        sent += count;
    }
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(stream.IsEmpty());
}

// Both threads copy without the stream's lock: a move of the buffer (growing, compacting) waits
// for a read that is copying out of it. A reader that lags, reading large pieces only once much
// is unread, keeps the buffer full, so that it grows and compacts over the bytes being read.
TEST(SocketReceiveStreamThreadsTest, TheBufferMovesOnlyBetweenReads) {
    struct Case {
        const char* name;
        uint32_t chunk;
        uint32_t piece;
        uint32_t lag; // the reader reads only while this much more is unread
    };
    const Case cases[] = {
        {"a lagging reader of large pieces", 4096, 1 << 20, 5 << 20},
        {"chunks of many pieces", 300000, 1000, 0},
    };
    constexpr uint64_t kTotal = 24ull << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t appended = (kTotal + c.chunk - 1) / c.chunk * c.chunk;
        SocketReceiveStream stream;
        std::atomic<bool> refused{false};
        std::thread appender([&] {
            std::vector<uint8_t> chunk(c.chunk);
            for (uint64_t sent = 0; sent < appended && !refused; sent += c.chunk) {
                for (uint32_t i = 0; i < c.chunk; ++i) chunk[i] = ByteAt(sent + i);
                if (!stream.Append(chunk.data(), c.chunk)) refused = true;
            }
        });
        std::vector<uint8_t> piece(c.piece);
        uint64_t next = 0;
        uint64_t wrong = 0;
        while (next + c.piece <= appended && !refused) {
            const bool lagging = next + c.piece + c.lag <= appended && stream.Available() < c.piece + c.lag;
            if (lagging || stream.Read(piece.data(), c.piece) != c.piece) {
                std::this_thread::yield();
                continue;
            }
            for (uint32_t i = 0; i < c.piece; ++i) wrong += piece[i] != ByteAt(next + i);
            next += c.piece;
        }
        appender.join();
        EXPECT_FALSE(refused);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(stream.Available(), appended - next);
    }
}

} // namespace
