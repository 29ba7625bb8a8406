#include "platform/Process.h"
#include "platform/SystemErrorText.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NoDescriptorsLeft.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

// The probe's report once it is written; empty when none comes in time.
std::vector<std::string> ReadReport(const fs::path& file) {
    if (!WaitUntil([&] { return fs::exists(file); }, std::chrono::seconds(10 * testsupport::TimingSlack()))) return {};
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

bool ExitedSoon(const platform::SpawnedProcess& process) {
    pollfd entry{process.Pidfd(), POLLIN, 0};
    return poll(&entry, 1, 5000) == 1;
}

class ProcessTest : public ::testing::Test {
protected:
    // A copy of the probe program under a name of the test's choice.
    fs::path Program(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        const fs::path path = folder / name;
        EXPECT_TRUE(platform::CopyProgramFile(testsupport::HelperPath("process_probe"), path));
        return path;
    }

    testsupport::TempDir temp;
};

TEST_F(ProcessTest, SpawnGivesArgsFolderSessionAndNothingInherited) {
    const fs::path folder = temp.Path() / "app";
    const fs::path program = Program(folder, "S_PROBE.exe");
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // What the server has at that moment: blocked end signals and an inheritable descriptor.
    sigset_t endSignals, previous;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, &previous);
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);

    const fs::path report = temp.Path() / "report";
    platform::SpawnedProcess process = platform::SpawnProcess(program, {report.string(), "DEMO01"}, folder);
    close(stray);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(process.Started());
    EXPECT_GE(process.Pidfd(), 0);

    const std::vector<std::string> expected = {
        "argv=" + program.string(), "argv=" + report.string(), "argv=DEMO01",
        "cwd=" + fs::canonical(folder).string(), "pid=" + std::to_string(process.Pid()), "session=1", "blocked=0", "ready"};
    EXPECT_EQ(ReadReport(report), expected);

    EXPECT_EQ(platform::KillProcessByName("S_PROBE.exe", folder.string() + "/"), platform::KillMatched);
    EXPECT_FALSE(Alive(process.Pid()));
    // Reaped by the kill: no zombie remains and the pid is no child of ours any more.
    EXPECT_EQ(waitpid(process.Pid(), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, KillMatchesNameAndFolderAmongManyProcesses) {
    // Enough other processes that a fixed-size process list would miss some.
    std::vector<platform::SpawnedProcess> crowd;
    for (int i = 0; i < 260; ++i) crowd.push_back(platform::SpawnProcess("/bin/sleep", {"30"}, "/"));
    for (auto& p : crowd) ASSERT_TRUE(p.Started());

    const fs::path mine = temp.Path() / "app";
    const fs::path elsewhere = temp.Path() / "other";
    platform::SpawnedProcess target =
        platform::SpawnProcess(Program(mine, "PLANTA_MX01.EXE"), {(temp.Path() / "a").string()}, mine);
    platform::SpawnedProcess twin =
        platform::SpawnProcess(Program(elsewhere, "PLANTA_MX01.EXE"), {(temp.Path() / "b").string()}, elsewhere);
    ASSERT_FALSE(ReadReport(temp.Path() / "a").empty());
    ASSERT_FALSE(ReadReport(temp.Path() / "b").empty());

    EXPECT_EQ(platform::KillProcessByName("planta_mx01.exe", mine.string()), platform::KillMatched);
    EXPECT_TRUE(ExitedSoon(target));
    EXPECT_TRUE(Alive(twin.Pid()));
    EXPECT_EQ(platform::KillProcessByName("planta_mx01.exe", mine.string()), platform::KillNoneRunning);

    EXPECT_EQ(platform::KillProcessByName("PLANTA_MX01.EXE", elsewhere.string()), platform::KillMatched);
    EXPECT_TRUE(ExitedSoon(twin));

    for (auto& p : crowd) kill(p.Pid(), SIGKILL);
    for (auto& p : crowd) EXPECT_TRUE(ExitedSoon(p));
    platform::ReapChildren();
    for (auto& p : crowd) EXPECT_EQ(waitpid(p.Pid(), nullptr, WNOHANG), -1);
}

TEST_F(ProcessTest, NamesThatCannotBeProgramNames) {
    EXPECT_EQ(platform::KillProcessByName("", temp.Str()), platform::KillBadName);
    EXPECT_EQ(platform::KillProcessByName(std::string(261, 'A'), temp.Str()), platform::KillBadName);
    EXPECT_EQ(platform::KillProcessByName(std::string(260, 'A'), temp.Str()), platform::KillNoneRunning);
}

TEST_F(ProcessTest, CopyOverARunningProgramLeavesItRunning) {
    const fs::path folder = temp.Path() / "app";
    const fs::path program = Program(folder, "S_DEV.exe");
    platform::SpawnedProcess running = platform::SpawnProcess(program, {(temp.Path() / "r").string()}, folder);
    ASSERT_FALSE(ReadReport(temp.Path() / "r").empty());

    EXPECT_TRUE(platform::CopyProgramFile(testsupport::HelperPath("process_probe"), program));
    EXPECT_TRUE(Alive(running.Pid()));
    // The replaced file still counts as the program of that name in that folder.
    EXPECT_EQ(platform::KillProcessByName("S_DEV.exe", folder.string()), platform::KillMatched);
    EXPECT_TRUE(ExitedSoon(running));
    EXPECT_EQ(testsupport::FolderEntries(folder), std::vector<std::string>{"S_DEV.exe"});

    EXPECT_FALSE(platform::CopyProgramFile((temp.Path() / "missing").string(), program));
    EXPECT_TRUE(fs::exists(program));

    // A copy cut short (here: a file size limit, as a full disk would) keeps the old program and
    // leaves no part of the new one behind.
    const std::string before = testsupport::ReadBytes(program);
    std::string why;
    bool copied = true;
    {
        testsupport::FileSizeLimit small(4096);
        ASSERT_TRUE(small.InForce());
        copied = platform::CopyProgramFile(testsupport::HelperPath("process_probe"), program, &why);
    }
    EXPECT_FALSE(copied);
    EXPECT_EQ(why, platform::SystemErrorText(EFBIG)); // the real reason, not a generic I/O error
    EXPECT_EQ(testsupport::FolderEntries(folder), std::vector<std::string>{"S_DEV.exe"});
    EXPECT_EQ(testsupport::ReadBytes(program), before);
}

// The copy is made under a hidden name beside the program: one as long as a name may be is
// copied too.
TEST_F(ProcessTest, AProgramNamedAtTheNameLimitIsCopied) {
    const fs::path folder = temp.Path() / "long";
    fs::create_directories(folder);
    const std::string name = "S_" + std::string(249, 'D') + ".exe";
    ASSERT_EQ(name.size(), 255u);
    std::string why;
    EXPECT_TRUE(platform::CopyProgramFile(testsupport::HelperPath("process_probe"), (folder / name).string(), &why)) << why;
    EXPECT_EQ(testsupport::FolderEntries(folder), std::vector<std::string>{name});
}

TEST_F(ProcessTest, AProgramThatCannotStartSaysWhy) {
    platform::SpawnedProcess none = platform::SpawnProcess((temp.Path() / "missing.exe").string(), {}, temp.Str());
    EXPECT_FALSE(none.Started());
    EXPECT_EQ(none.Error(), ENOENT);
    EXPECT_FALSE(none.HasEnded());

    const fs::path plain = temp.Path() / "plain.exe";
    testsupport::WriteBytes(plain, "not a program");
    platform::SpawnedProcess refused = platform::SpawnProcess(plain.string(), {}, temp.Str());
    EXPECT_FALSE(refused.Started());
    EXPECT_EQ(refused.Error(), EACCES);
}

// SIGTERM first, so that a program can clean up; SIGKILL only for one still there a second later.
TEST_F(ProcessTest, KillTerminatesFirstAndKillsWhatStaysAfterTheGrace) {
    const fs::path folder = temp.Path() / "app";
    const fs::path program = Program(folder, "S_TERM.exe");
    platform::SpawnedProcess polite = platform::SpawnProcess(program, {(temp.Path() / "a").string()}, folder);
    platform::SpawnedProcess stubborn =
        platform::SpawnProcess(program, {(temp.Path() / "b").string(), "--ignore-term"}, folder);
    ASSERT_FALSE(ReadReport(temp.Path() / "a").empty());
    ASSERT_FALSE(ReadReport(temp.Path() / "b").empty());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::KillProcessByName("S_TERM.exe", folder.string()), platform::KillMatched);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(platform::kTerminateGraceMs));
    EXPECT_LT(took, std::chrono::milliseconds(platform::kTerminateGraceMs + 2000 * testsupport::TimingSlack()));

    // Reaped by the kill, yet each watcher learns how its process ended.
    ASSERT_TRUE(polite.HasEnded());
    ASSERT_TRUE(stubborn.HasEnded());
    EXPECT_EQ(platform::DescribeWaitStatus(polite.WaitStatus()), "killed by signal 15 (SIGTERM)");
    EXPECT_EQ(platform::DescribeWaitStatus(stubborn.WaitStatus()), "killed by signal 9 (SIGKILL)");
    EXPECT_EQ(waitpid(stubborn.Pid(), nullptr, WNOHANG), -1);
}

TEST_F(ProcessTest, AWatchedChildTellsHowItEndedWhoeverReapedIt) {
    platform::SpawnedProcess quick = platform::SpawnProcess("/bin/sh", {"-c", "exit 3"}, "/");
    ASSERT_TRUE(quick.Started());
    EXPECT_TRUE(ExitedSoon(quick));
    platform::ReapChildren(); // the supervisor's tick reaps every child
    EXPECT_EQ(waitpid(quick.Pid(), nullptr, WNOHANG), -1) << "no zombie left";
    ASSERT_TRUE(quick.HasEnded());
    EXPECT_EQ(platform::DescribeWaitStatus(quick.WaitStatus()), "exit code 3");

    platform::SpawnedProcess running = platform::SpawnProcess("/bin/sleep", {"30"}, "/");
    EXPECT_FALSE(running.HasEnded());
    kill(running.Pid(), SIGKILL);
    EXPECT_TRUE(ExitedSoon(running));
    EXPECT_TRUE(running.HasEnded());
    EXPECT_EQ(platform::DescribeWaitStatus(running.WaitStatus()), "killed by signal 9 (SIGKILL)");
    EXPECT_EQ(platform::DescribeWaitStatus(-1), "status unknown");
}

// A child started when no descriptor was left for its pidfd (a server at its open-file limit)
// is ended all the same: through a pidfd made once descriptors are free again, or by its pid
// while none is.
TEST_F(ProcessTest, AChildStartedWithoutADescriptorForItsPidfdIsEnded) {
    for (const bool freedBeforeEnd : {true, false}) {
        SCOPED_TRACE(freedBeforeEnd ? "descriptors free again" : "still none free");
        bool started = false, ended = false;
        int pidfd = -1;
        pid_t pid = -1;
        int status = -1;
        {
            testsupport::NoDescriptorsLeft noneLeft;
            ASSERT_TRUE(noneLeft.InForce());
            platform::SpawnedProcess child = platform::SpawnProcess("/bin/sleep", {"30"}, "/");
            started = child.Started();
            pidfd = child.Pidfd();
            if (freedBeforeEnd) noneLeft.Free();
            child.End();
            ended = child.HasEnded();
            pid = child.Pid();
            status = child.WaitStatus();
        }
        ASSERT_TRUE(started);
        EXPECT_LT(pidfd, 0) << "the start had a descriptor for its pidfd: the case is not shown";
        EXPECT_TRUE(ended);
        EXPECT_FALSE(Alive(pid));
        EXPECT_EQ(platform::DescribeWaitStatus(status), "killed by signal 15 (SIGTERM)");
    }
}

} // namespace
