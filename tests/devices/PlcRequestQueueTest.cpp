// The write queue of a PLC device: a block asked after a waiting single-port request over one of
// its ports drops that request, and nothing else loses its place.
#include "devices/PlcRequestQueue.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::string Words(const std::vector<uint16_t>& words) {
    std::string bytes;
    for (uint16_t word : words) {
        bytes.push_back(static_cast<char>(word & 0xFF));
        bytes.push_back(static_cast<char>(word >> 8));
    }
    return bytes;
}

TEST(PlcRequestQueue, ABlockAskedLaterDropsOnlyTheRequestsItSaysItFollows) {
    struct Case {
        const char* name;
        std::set<int> askedLater; // ports whose request the block 10..12 follows
        std::vector<int> order;
        std::map<int, int> words;
    };
    const Case cases[] = {
        {"none", {}, {5, 13, 10, 11}, {{5, 50}, {10, 100}, {11, 110}, {13, 130}}},
        {"inside", {11}, {5, 13, 10}, {{5, 50}, {10, 100}, {13, 130}}},
        {"at its first port", {10}, {5, 13, 11, 10}, {{5, 50}, {11, 110}, {13, 130}}},
        // Ports outside the block are never asked about.
        {"all", {5, 10, 11, 13}, {5, 13, 10}, {{5, 50}, {13, 130}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlcRequestQueue queue;
        queue.AddWords({{13, 130}, {5, 50}});
        queue.AddWords({{10, 100}, {11, 110}});
        std::set<int> asked;
        queue.AddBlock(10, Words({1, 2, 3}), [&](int port) {
            asked.insert(port);
            return c.askedLater.contains(port);
        });
        EXPECT_EQ(asked, (std::set<int>{10, 11}));
        const PlcRequestQueue::Writes writes = queue.TakeWrites();
        EXPECT_EQ(writes.order, c.order);
        EXPECT_EQ(writes.words, c.words);
        EXPECT_EQ(writes.blocks, (std::map<int, std::string>{{10, Words({1, 2, 3})}}));
    }
}

// A block already waiting at the port keeps its place when a newer one there drops the request.
TEST(PlcRequestQueue, AnEarlierBlockAtThePortKeepsItsPlace) {
    PlcRequestQueue queue;
    queue.AddBlock(10, Words({1, 2}));
    queue.AddWords({{4, 40}, {10, 100}});
    queue.AddBlock(10, Words({7, 8}), [](int) { return true; });
    const PlcRequestQueue::Writes writes = queue.TakeWrites();
    EXPECT_EQ(writes.order, (std::vector<int>{10, 4}));
    EXPECT_EQ(writes.words, (std::map<int, int>{{4, 40}}));
    EXPECT_EQ(writes.blocks, (std::map<int, std::string>{{10, Words({7, 8})}}));
}

// What the PLC holds after a pass: the blocks in the order listed, then the single-port requests.
std::map<int, int> Written(const PlcRequestQueue::Writes& writes) {
    std::map<int, int> memory;
    for (int port : writes.order) {
        const auto block = writes.blocks.find(port);
        if (block == writes.blocks.end()) continue;
        for (size_t i = 0; i < block->second.size() / 2; ++i)
            memory[port + static_cast<int>(i)] = PlcRequestQueue::Word(block->second, i);
    }
    for (const auto& [port, value] : writes.words) memory[port] = value;
    return memory;
}

// Blocks over the same ports that one pass takes together: each word ends as the newest block
// asked it, whichever block's first port was listed first.
TEST(PlcRequestQueue, OverlappingBlocksLeaveTheNewestWordsWhateverTheirPlaceInTheList) {
    struct Block {
        int port;
        std::vector<uint16_t> words;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks; // oldest first
        std::map<int, int> expected;
    };
    const Case cases[] = {
        {"newer block at a port listed before an older wider one",
         {{101, {1, 1}}, {100, {2, 2, 2, 2}}, {101, {3, 3}}},
         {{100, 2}, {101, 3}, {102, 3}, {103, 2}}},
        {"newer block over the tail of an older one", {{100, {1, 1, 1}}, {102, {2, 2}}}, {{100, 1}, {101, 1}, {102, 2}, {103, 2}}},
        {"newer block over the head of an older one", {{102, {1, 1}}, {100, {2, 2, 2}}}, {{100, 2}, {101, 2}, {102, 2}, {103, 1}}},
        {"newer block inside an older one, listed later", {{100, {1, 1, 1, 1}}, {101, {2}}, {100, {3, 3}}},
         {{100, 3}, {101, 3}, {102, 1}, {103, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlcRequestQueue queue;
        for (const Block& block : c.blocks) queue.AddBlock(block.port, Words(block.words));
        EXPECT_EQ(Written(queue.TakeWrites()), c.expected);
    }
}

} // namespace
