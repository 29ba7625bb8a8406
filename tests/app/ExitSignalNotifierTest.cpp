#include "app/ExitSignalNotifier.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool Blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

// Without a descriptor for the signalfd, the blocked exit signals would stay pending and unread
// for ever: the program could then be ended only by SIGKILL. They are given back to their
// default action instead, and the reason is kept for the warning.
TEST(ExitSignalNotifier, WithoutADescriptorTheSignalsAreUnblockedAgainAndTheReasonKept) {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    ASSERT_TRUE(Blocked(SIGUSR2));

    // The limit at the lowest free descriptor: the next one cannot be made.
    const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    bool called = false;
    {
        ExitSignalNotifier notifier(usr2, [&] { called = true; });
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_FALSE(notifier.IsOpen());
        EXPECT_EQ(notifier.Error(), EMFILE);
        EXPECT_FALSE(Blocked(SIGUSR2));
    }
    EXPECT_FALSE(called);

    // With a descriptor the signal stays blocked and is read from it.
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    ExitSignalNotifier notifier(usr2, [&] { called = true; });
    EXPECT_TRUE(notifier.IsOpen());
    EXPECT_EQ(notifier.Error(), 0);
    EXPECT_TRUE(Blocked(SIGUSR2));
    pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
}

} // namespace
