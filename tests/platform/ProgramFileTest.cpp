/*
 * Checks how the program finds its own file and version. The file must match the canonical
 * /proc/self/exe unless an override is set. The version must be four dotted numbers. A spawned
 * copy of a helper must report its own path, even after it deletes itself. The override is
 * process-wide, so the first test clears it before it ends.
 */
#include "common/FileUtils.h"
#include "platform/ProgramFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

TEST(ProgramFile, IsTheRunningProgramUnlessOverridden) {
    // canonical resolves the /proc link, so the comparison is made against the real path with no
    // links in it.
    const std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(platform::GetProgramFile(), self);
    EXPECT_EQ(GetAppFileName(), self);
    EXPECT_TRUE(FileExists(GetAppFileName()));

    testsupport::TempDir dir("programfile");
    const std::string chosen = dir.Str() + "/bin/OstrelServer";
    platform::SetProgramFileOverride(chosen);
    EXPECT_EQ(GetAppFileName(), chosen);
    // ExtractFilePath keeps the trailing slash: for <dir>/bin/OstrelServer it gives <dir>/bin/.
    EXPECT_EQ(ExtractFilePath(GetAppFileName()), dir.Str() + "/bin/");
    platform::ClearProgramFileOverride();
    EXPECT_EQ(GetAppFileName(), self);
}

TEST(ProgramFile, VersionIsFourNumbers) {
    EXPECT_TRUE(std::regex_match(GetAppVersion(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << GetAppVersion();
    EXPECT_EQ(GetAppVersion(), platform::GetProgramVersion());
}

// A copy of a probe program in a folder of the test's own reports its path, also after its
// file was removed while it runs (the kernel then marks the link " (deleted)").
TEST(ProgramFile, CopiedAndRemovedProgramReportsItsPath) {
    testsupport::TempDir dir("programfile");
    // The expected path is built from the canonical folder, because the probe's report is compared
    // character for character.
    const fs::path folder = fs::canonical(dir.Path());
    for (bool removeSelf : {false, true}) {
        SCOPED_TRACE(removeSelf ? "removed" : "present");
        const fs::path copy = folder / (removeSelf ? "probe removed" : "probe");
        const fs::path output = folder / (removeSelf ? "removed.txt" : "present.txt");
        fs::copy_file(testsupport::HelperPath("program_file_probe"), copy);
        // Owner read, write and execute, so posix_spawn can run the copy.
        fs::permissions(copy, fs::perms::owner_all);
        std::vector<std::string> args{copy.string(), output.string()};
        if (removeSelf) args.push_back("--remove-self");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn takes the path as given, with no PATH search, and argv[0] is the copy's own
        // path.
        ASSERT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // The probe writes its path and a newline. In the removed case the path must still come
        // without the kernel's " (deleted)" marker.
        EXPECT_EQ(ReadFileToString(output.string()), copy.string() + "\n");
        EXPECT_EQ(fs::exists(copy), !removeSelf);
    }
}

} // namespace
