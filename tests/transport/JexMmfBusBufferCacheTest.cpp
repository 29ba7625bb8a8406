// The strings the bus keeps for later messages: which sizes are kept, that a kept string comes
// back for the next message of its size class, and that the longest unused go first.
#include "transport/JexMmfBusBufferCache.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Cache = JexMmfBusBufferCache;

TEST(MmfBusBufferCache, SizesGetRoomInClassesAQuarterOfAPowerOfTwoApart) {
    struct Case {
        size_t size;
        size_t room;
    };
    for (Case c : {Case{0, 0}, Case{100, 100}, Case{4095, 4095}, Case{4096, 4096}, Case{4097, 5120},
                   Case{65536, 65536}, Case{65537, 81920}, Case{100000, 114688}, Case{1 << 20, 1 << 20},
                   Case{(1 << 20) + 1, 1310720}, Case{17 << 20, 20 << 20}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Cache::RoomFor(c.size), c.room);
        if (c.size >= Cache::kFrom) {
            EXPECT_GE(c.room, c.size);
            EXPECT_LE(c.room - c.size, c.size / 4);
        }
    }
}

TEST(MmfBusBufferCache, AStringOfAPageOrMoreComesBackForTheNextMessageOfItsClass) {
    std::string first = Cache::Take(70000);
    ASSERT_EQ(first.size(), 70000u);
    EXPECT_EQ(first.capacity(), Cache::RoomFor(70000));
    first[0] = 'k';
    const char* memory = first.data();
    Cache::Give(std::move(first));

    std::string next = Cache::Take(80000); // another size of the same class
    EXPECT_EQ(next.data(), memory);
    EXPECT_EQ(next.size(), 80000u);
    EXPECT_EQ(next[0], 'k') << "a kept string is handed out as it is, to be overwritten";
    Cache::Give(std::move(next));
    std::string room = Cache::TakeRoom(75000);
    EXPECT_EQ(room.data(), memory);
    EXPECT_TRUE(room.empty());
    EXPECT_GE(room.capacity(), 75000u);

    // A string whose room is none of the classes is left to the heap.
    std::string odd;
    odd.reserve(70001);
    ASSERT_NE(odd.capacity(), Cache::RoomFor(odd.capacity()));
    Cache::Give(std::move(odd));
    EXPECT_EQ(Cache::TakeRoom(70001).capacity(), Cache::RoomFor(70001));
}

TEST(MmfBusBufferCache, TheLongestUnusedGoFirstWhenTheLimitIsReached) {
    const size_t size = 16 << 20; // four of these fill the limit
    ASSERT_EQ(Cache::kLimit, 4 * size);
    std::vector<std::string> strings;
    std::vector<const char*> memory;
    for (int i = 0; i < 5; ++i) {
        strings.push_back(Cache::TakeRoom(size));
        memory.push_back(strings.back().data());
    }
    for (auto& s : strings) Cache::Give(std::move(s)); // the first one kept is dropped
    std::vector<const char*> back;
    for (int i = 0; i < 4; ++i) back.push_back(Cache::TakeRoom(size).data());
    EXPECT_EQ(back, (std::vector<const char*>{memory[4], memory[3], memory[2], memory[1]}))
        << "the most recently kept come back first";
}
