// test-labels: tsan
// The cached thread id: each thread's own kernel id, also in a child forked without exec.
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Forks; the child exits 0 when its id is its own kernel id and not the parent's.
bool ChildHasItsOwnId() {
    const pid_t parentId = platform::CurrentThreadId();
    const pid_t child = fork();
    if (child == 0) {
        const pid_t id = platform::CurrentThreadId();
        _exit(id == gettid() && id != parentId && platform::CurrentThreadId() == id ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(ThreadId, EachThreadGetsItsOwnKernelIdEveryTime) {
    constexpr int kThreads = 4;
    std::vector<pid_t> ids(kThreads, 0);
    std::vector<int> steady(kThreads, 0); // not vector<bool>: its elements share words
    // All alive at once, so that no kernel id is handed out again meanwhile.
    std::latch allAsked(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&ids, &steady, &allAsked, i] {
            ids[i] = platform::CurrentThreadId();
            steady[i] = ids[i] == gettid() && platform::CurrentThreadId() == ids[i];
            allAsked.arrive_and_wait();
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(platform::CurrentThreadId(), gettid());
    std::set<pid_t> distinct(ids.begin(), ids.end());
    distinct.insert(gettid());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads + 1));
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(steady[i]) << "thread " << i;
}

// The child's only thread is a copy of the one that forked, its cached id included.
TEST(ThreadId, AForkedChildHasItsOwnIdNotThatOfTheThreadThatForked) {
    EXPECT_TRUE(ChildHasItsOwnId()) << "forked by the main thread";
    bool fromOtherThread = false;
    std::thread([&fromOtherThread] { fromOtherThread = ChildHasItsOwnId(); }).join();
    EXPECT_TRUE(fromOtherThread) << "forked by another thread";
}
