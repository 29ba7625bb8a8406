// test-labels: tsan
#include "common/JexCriticalSection.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Whether another thread could take the lock at this moment.
bool FreeForAnotherThread(JexCriticalSection& cs) {
    bool taken = false;
    std::thread other([&] {
        taken = cs.try_lock();
        if (taken) cs.unlock();
    });
    other.join();
    return taken;
}

TEST(JexCriticalSection, SameThreadMayEnterAgainAndHoldsItUntilTheLastLeave) {
    JexCriticalSection cs;
    cs.Enter();
    cs.Enter(); // would deadlock if the lock were not re-entrant
    EXPECT_FALSE(FreeForAnotherThread(cs));
    cs.Leave();
    EXPECT_FALSE(FreeForAnotherThread(cs)); // one entry is still held
    cs.Leave();
    EXPECT_TRUE(FreeForAnotherThread(cs));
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
