// The supervisor's watch of one device program: the pauses before each new start of a program
// that keeps ending, and the start failures reported once per run.
#include "app/DeviceProgramWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>

namespace {

// A program that ends at once; the call returns once it has ended.
platform::SpawnedProcess EndedProgram() {
    platform::SpawnedProcess process = platform::SpawnProcess("/bin/true", {}, "/");
    pollfd entry{process.Pidfd(), POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 10000), 1);
    return process;
}

// Ends seen at the given times after starts at the given times: the pauses chosen.
TEST(DeviceProgramWatchTest, PausesGrowWithEndsSoonAfterAStartAndStartAfreshAfterALongRun) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> runs; // (started, end seen)
        std::vector<uint64_t> pauses;
    };
    const Case cases[] = {
        {"ends at once", {{0, 0}, {0, 300}, {2000, 2300}, {5000, 5300}, {10000, 10300}},
         {0, 1000, 2000, 4000, 8000}},
        {"capped at 60 s", {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
         {0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}},
        {"a run of 60 s starts afresh", {{0, 100}, {0, 100}, {0, 100}, {1000, 61000}, {61000, 61100}},
         {0, 1000, 2000, 0, 1000}},
        {"a run of a little less does not", {{0, 100}, {0, 100}, {1000, 60999}}, {0, 1000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProgramWatch watch;
        std::vector<uint64_t> pauses;
        for (const auto& [started, seen] : c.runs) {
            watch.Started(EndedProgram(), started);
            EXPECT_FALSE(watch.RestartPending());
            ASSERT_TRUE(watch.CheckEnded(seen));
            EXPECT_EQ(watch.EndText(), "exit code 0");
            EXPECT_TRUE(watch.RestartPending());
            EXPECT_FALSE(watch.CheckEnded(seen)) << "one end is seen once";
            pauses.push_back(watch.PauseMs());
            EXPECT_EQ(watch.RestartDue(seen + watch.PauseMs() - 1), watch.PauseMs() == 0);
            EXPECT_TRUE(watch.RestartDue(seen + watch.PauseMs()));
        }
        EXPECT_EQ(pauses, c.pauses);
    }
}

// A program the supervisor ends itself (a timed or watchdog restart) after a long run starts the
// count of quick ends afresh, as one that ended on its own would; after a short run it does not.
TEST(DeviceProgramWatchTest, AProgramEndedByTheSupervisorAfterALongRunStartsTheCountAfresh) {
    for (const uint64_t ran : {uint64_t{60000}, uint64_t{59999}}) {
        SCOPED_TRACE(ran);
        DeviceProgramWatch watch;
        for (int i = 0; i < 3; ++i) {
            watch.Started(EndedProgram(), 0);
            ASSERT_TRUE(watch.CheckEnded(100));
        }
        ASSERT_EQ(watch.PauseMs(), 2000u);
        watch.Started(platform::SpawnProcess("/bin/sleep", {"30"}, "/"), 1000);
        watch.End(1000 + ran);
        watch.Started(EndedProgram(), 70000);
        ASSERT_TRUE(watch.CheckEnded(70100));
        EXPECT_EQ(watch.PauseMs(), ran >= DeviceProgramWatch::kSteadyRunMs ? 0u : 4000u);
    }
}

TEST(DeviceProgramWatchTest, AFailedStartCountsAsAnEndAndIsReportedOncePerRun) {
    DeviceProgramWatch watch;
    watch.Started(platform::SpawnedProcess::Failed(ENOENT), 0);
    EXPECT_TRUE(watch.RestartPending());
    EXPECT_EQ(watch.PauseMs(), 0u);
    EXPECT_TRUE(watch.ShouldReport("missing"));
    watch.Started(platform::SpawnedProcess::Failed(ENOENT), 300);
    EXPECT_EQ(watch.PauseMs(), 1000u);
    EXPECT_FALSE(watch.ShouldReport("missing"));
    EXPECT_TRUE(watch.ShouldReport("not executable")) << "another reason is news";
    EXPECT_FALSE(watch.ShouldReport("not executable"));

    // Started at last: the run of failures is over.
    platform::SpawnedProcess running = platform::SpawnProcess("/bin/sleep", {"30"}, "/");
    const pid_t pid = running.Pid();
    watch.Started(std::move(running), 1300);
    EXPECT_FALSE(watch.RestartPending());
    EXPECT_FALSE(watch.CheckEnded(1600));
    EXPECT_TRUE(watch.ShouldReport("not executable"));

    // The supervisor ends it itself: no end to see, even once the process has really ended.
    watch.Forget();
    kill(pid, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
    EXPECT_FALSE(watch.CheckEnded(5000));
    EXPECT_FALSE(watch.RestartPending());

    // An end already seen: forgetting the program forgets its restart too.
    watch.Started(EndedProgram(), 6000);
    ASSERT_TRUE(watch.CheckEnded(6100));
    ASSERT_TRUE(watch.RestartPending());
    watch.Forget();
    EXPECT_FALSE(watch.RestartPending());
}

} // namespace
