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

} // namespace
