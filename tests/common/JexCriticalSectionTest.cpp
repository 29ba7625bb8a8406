// test-labels: tsan
#include "common/JexCriticalSection.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(JexCriticalSection, SameThreadMayEnterAgain) {
    JexCriticalSection cs;
    cs.Enter();
    cs.Enter();
    cs.Leave();
    cs.Leave();
    EXPECT_TRUE(cs.try_lock());
    cs.unlock();
}

TEST(JexCriticalSection, GivesMutualExclusionBetweenThreads) {
    JexCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<JexCriticalSection> guard(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}
