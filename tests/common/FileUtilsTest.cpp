/*
 * Tests the path, file and folder helpers of FileUtils against a real file system: splitting paths
 * with either separator, resolving relative paths against the working folder, existence, size and
 * raw reads, and whole-file replacement by WriteStringToFile. Most tests work inside a
 * testsupport::TempDir and then list the folder's entries, so a file left beside the target shows
 * up as a failure. The write-failure test installs a write hook through
 * SetFileWriteFunctionForTest and must reset it to nullptr before its later real writes. Tests
 * that change the working folder do so through ScopedWorkingFolder, which puts it back on exit.
 */
#include "common/FileUtils.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using namespace std::string_literals;

namespace {

// Runs a test with the working folder inside a temporary folder, for relative paths.
class ScopedWorkingFolder {
public:
    // The previous folder is saved before the switch; if fs::current_path throws, the object is
    // never built and the working folder stays unchanged.
    explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    // Restores the folder on scope exit, also when a fatal assertion returns early, so later tests
    // in the same process see the original working folder.
    ~ScopedWorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Each path runs through all four extractors. The split point is the last '/' or '\', which
// ExtractFilePath keeps and ExtractFileDir drops. ExtractFileExt takes everything from the last
// '.', even one inside a folder name, as "C:\a.b\file" giving ".b\file", and a leading dot makes
// the whole name the extension.
TEST(FileUtilsPath, PiecesCountEitherSeparator) {
    struct Case {
        std::string path, filePath, fileDir, fileName, fileExt;
    } cases[] = {
        {"C:\\dir\\sub/file.txt", "C:\\dir\\sub/", "C:\\dir\\sub", "file.txt", ".txt"},
        {"/a/b\\c", "/a/b\\", "/a/b", "c", ""},
        {"file.txt", "", "", "file.txt", ".txt"},
        {"C:\\a.b\\file", "C:\\a.b\\", "C:\\a.b", "file", ".b\\file"},
        {"dir/", "dir/", "dir", "", ""},
        {"/", "/", "", "", ""},
        {"", "", "", "", ""},
        {"archive.tar.gz", "", "", "archive.tar.gz", ".gz"},
        {".hidden", "", "", ".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
        EXPECT_EQ(ExtractFileDir(c.path), c.fileDir);
        EXPECT_EQ(ExtractFileName(c.path), c.fileName);
        EXPECT_EQ(ExtractFileExt(c.path), c.fileExt);
    }

    // ChangeFileExt cuts at the same last '.', so an empty extension only drops the final one:
    // "x.tar.gz" becomes "x.tar".
    struct Change {
        std::string path, ext, result;
    } changes[] = {
        {"log\\app.txt", ".bak", "log\\app.bak"},
        {"README", ".txt", "README.txt"},
        {"C:\\a.b\\file", ".x", "C:\\a.x"},  // the last '.' anywhere in the path counts
        {"x.tar.gz", "", "x.tar"},
        {"a.txt", "log", "alog"},  // the extension brings its own '.'
    };
    for (const auto& c : changes) EXPECT_EQ(ChangeFileExt(c.path, c.ext), c.result) << c.path;
    // Every backslash becomes '/', and a trailing separator survives.
    EXPECT_EQ(OsPath("a\\b/c\\"), "a/b/c/");
}

// The base is canonicalized so that the expected texts match the resolved form in which the
// working folder is reported.
TEST(FileUtilsPath, ExpandFileNameResolvesAgainstTheWorkingFolder) {
    testsupport::TempDir dir("fileutils");
    const fs::path base = fs::canonical(dir.Path());
    fs::create_directories(base / "sub");
    ScopedWorkingFolder cwd(base / "sub");
    const std::string b = base.string();
    struct Case {
        std::string path, full;
    } cases[] = {
        {"x.txt", b + "/sub/x.txt"},
        {"..\\y\\z.txt", b + "/y/z.txt"},
        {"./a/../b", b + "/sub/b"},
        {"..", b},
        {"nested/", b + "/sub/nested/"},
        {"/abs//p/./q/..", "/abs/p"},
        {"", ""},
        {"/" + std::string(5000, 'a'), ""},  // longer than 4095 characters
    };
    // Backslashes count as separators, '.' and '..' are folded, doubled '/' collapse and a
    // trailing separator is kept. An empty path and one of over 4095 characters both give an empty
    // result.
    for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.path), c.full) << c.path;
}

// FileExists is true only for files: a folder, with or without a trailing '/', counts as missing.
// FileSize gives 0 for anything that is not an existing file, just as for an empty one.
TEST(FileUtilsFiles, ExistenceAndSize) {
    testsupport::TempDir dir("fileutils");
    WriteBytes(dir.Path() / "five.bin", "12345");
    WriteBytes(dir.Path() / "empty.bin", "");
    fs::create_directories(dir.Path() / "folder");
    struct Case {
        std::string path;
        bool exists;
        int64_t size;
    } cases[] = {
        {dir.Str() + "/five.bin", true, 5},
        {dir.Str() + "\\five.bin", true, 5},  // '\' reaches the file system as '/'
        {dir.Str() + "/empty.bin", true, 0},
        {dir.Str() + "/folder", false, 0},
        {dir.Str() + "/folder/", false, 0},
        {dir.Str() + "/missing", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(FileSize(c.path), c.size) << c.path;
    }
}

TEST(FileUtilsFiles, ReadsRawBytesAndLines) {
    testsupport::TempDir dir("fileutils");
    // The content holds a NUL, a CR/LF pair, a lone CR and byte 0xFF, so any cut at a NUL or any
    // line-end translation would change the result.
    const std::string binary = "a\0b\r\n\xff\r"s;
    WriteBytes(dir.Path() / "binary", binary);
    fs::create_directories(dir.Path() / "folder");

    EXPECT_EQ(ReadFileToString(dir.Str() + "\\binary"), binary);
    // The out-parameter starts non-empty, to show that a read replaces its content and that a
    // missing file leaves it empty.
    std::string out = "stale";
    ReadFileToString(dir.Str() + "/binary", out);
    EXPECT_EQ(out, binary);
    ReadFileToString(dir.Str() + "/missing", out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadFileToString(dir.Str() + "/folder"), "");
    // The unreadable-file case runs only for a non-root user, because root could still read the
    // file.
    if (geteuid() != 0) {  // root reads files whatever their mode
        WriteBytes(dir.Path() / "locked", "secret");
        fs::permissions(dir.Path() / "locked", fs::perms::none);
        EXPECT_EQ(ReadFileToString(dir.Str() + "/locked"), "");
    }

    // Lines split at LF and drop a CR before it, and each line is trimmed of spaces and tabs. A
    // final line end yields one more empty line, and an empty file gives a single empty line.
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"", {""}},
        {" x \r\n\r\n\ty", {"x", "", "y"}},
        {"one\ntwo", {"one", "two"}},
    };
    for (const auto& c : cases) {
        WriteBytes(dir.Path() / "lines.txt", c.content);
        // A stale entry shows that the vector is replaced, not appended to; a missing file also
        // leaves exactly one empty line.
        std::vector<std::string> lines{"stale"};
        ReadFileToLines(dir.Str() + "/lines.txt", lines);
        EXPECT_EQ(lines, c.lines) << c.content;
    }
    std::vector<std::string> lines{"stale"};
    ReadFileToLines(dir.Str() + "/missing", lines);
    EXPECT_EQ(lines, std::vector<std::string>{""});
}

TEST(FileUtilsWrite, BackslashPathCreatesEveryFolder) {
    testsupport::TempDir dir("fileutils");
    ScopedWorkingFolder cwd(dir.Path());
    // The relative backslash path must create x and x/y under the working folder. The entry checks
    // show that no file named with backslashes appears and that nothing stays next to z.txt.
    WriteStringToFile("x\\y\\z.txt", std::list<std::string>{"one", "two"}, "\r\n");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "x"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "x" / "y"));
    EXPECT_EQ(ReadBytes(dir.Path() / "x" / "y" / "z.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"x"});
    EXPECT_EQ(FolderEntries(dir.Path() / "x" / "y"), std::vector<std::string>{"z.txt"});
}

// Both the vector and the list overload write each line followed by lineEnd, the last line
// included. An empty lineEnd simply concatenates the lines, and embedded NUL bytes are written as
// well.
TEST(FileUtilsWrite, BothContainersReplaceTheWholeFile) {
    testsupport::TempDir dir("fileutils");
    const std::string path = dir.Str() + "/out.txt";
    struct Case {
        std::vector<std::string> lines;
        std::string lineEnd;
        std::string content;
    } cases[] = {
        {{"a", "", "b"}, "\r\n", "a\r\n\r\nb\r\n"},
        {{"only"}, "\n", "only\n"},
        {{"x\0y"s}, "", "x\0y"s},
        {{""}, "\r\n", "\r\n"},
    };
    for (const auto& c : cases) {
        WriteBytes(path, std::string(1000, '#'));  // a longer old file must not show through
        WriteStringToFile(path, c.lines, c.lineEnd);
        EXPECT_EQ(ReadBytes(path), c.content);
        WriteBytes(path, std::string(1000, '#'));
        WriteStringToFile(path, std::list<std::string>(c.lines.begin(), c.lines.end()), c.lineEnd);
        EXPECT_EQ(ReadBytes(path), c.content);
    }
    // Only out.txt remains after all the replacements, so no extra file is left in the folder.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.txt"});

    // No lines: an existing file stays, a missing one is not created.
    WriteBytes(path, "keep");
    WriteStringToFile(path, std::list<std::string>{}, "\r\n");
    WriteStringToFile(path, std::vector<std::string>{}, "\r\n");
    EXPECT_EQ(ReadBytes(path), "keep");
    WriteStringToFile(dir.Str() + "/new/none.txt", std::vector<std::string>{}, "\r\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "new"));
}

// The old file's mode 0640 must still be found after the replacement, checked on the permission
// bits 07777.
TEST(FileUtilsWrite, ReplacementKeepsTheFilePermissions) {
    testsupport::TempDir dir("fileutils");
    const fs::path path = dir.Path() / "private.ini";
    WriteBytes(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    WriteStringToFile(path.string(), std::vector<std::string>{"new"}, "\r\n");
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Writes half of what it is given, then fails as a full disk would.
ssize_t HalfThenDiskFull(int fd, const void* data, size_t size) {
    // The thread-local flag alternates calls. The first call with more than one byte writes half
    // and returns that short count; the next call fails with ENOSPC and clears the flag, so the
    // pattern repeats for each later write.
    static thread_local bool wroteHalf = false;
    if (!wroteHalf && size > 1) {
        wroteHalf = true;
        return ::write(fd, data, size / 2);
    }
    wroteHalf = false;
    errno = ENOSPC;
    return -1;
}

TEST(FileUtilsWrite, FailedWriteLeavesTheOldFileByteForByte) {
    testsupport::TempDir dir("fileutils");
    const fs::path path = dir.Path() / "config.xml";
    const std::string old = "<old>\r\n\0\xfe tail without line end"s;
    WriteBytes(path, old);
    // 100 lines of 200 bytes give 100 × 202 = 20,200 bytes with CRLF line ends, as checked after
    // the real write below.
    const std::vector<std::string> lines(100, std::string(200, 'n'));

    // The hook stays in place for both failing overloads and is reset to nullptr before the old
    // content is checked and the real writes run.
    SetFileWriteFunctionForTest(&HalfThenDiskFull);
    errno = 0;
    EXPECT_FALSE(WriteStringToFile(path.string(), lines, "\r\n"));
    EXPECT_EQ(errno, ENOSPC); // the reason survives the clean-up
    EXPECT_FALSE(WriteStringToFile(path.string(), std::list<std::string>(lines.begin(), lines.end()), "\r\n"));
    SetFileWriteFunctionForTest(nullptr);
    // The old content, with its NUL and without a final line end, survives both failed attempts,
    // and the folder holds no leftover file.
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"config.xml"});

    // A target that is a folder cannot be replaced: it stays and nothing is left beside it.
    fs::create_directories(dir.Path() / "folder.xml" / "inner");
    // Replacing a folder fails; the folder keeps its inner entry and no new entry appears beside
    // it.
    EXPECT_FALSE(WriteStringToFile(dir.Str() + "/folder.xml", lines, "\r\n"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder.xml" / "inner"));
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"config.xml", "folder.xml"}));

    // With the real write the same call succeeds; no lines is no failure.
    EXPECT_TRUE(WriteStringToFile(path.string(), lines, "\r\n"));
    // 100 × (200 + 2) bytes for the 100 lines with their CRLF ends.
    EXPECT_EQ(ReadBytes(path).size(), 100u * 202u);
    EXPECT_TRUE(WriteStringToFile(path.string(), std::vector<std::string>{}, "\r\n"));
}

TEST(FileUtilsWrite, ReadOnlyFolderLeavesTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the write hook covers this";
    testsupport::TempDir dir("fileutils");
    const fs::path path = dir.Path() / "ro" / "keep.txt";
    fs::create_directories(path.parent_path());
    WriteBytes(path, "old");
    // The owner may list and enter the folder but cannot create or remove entries in it.
    fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // The return value is not checked; only the unchanged old content and the folder's single
    // entry are required.
    WriteStringToFile(path.string(), std::vector<std::string>{"new"}, "\r\n");
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(FolderEntries(path.parent_path()), std::vector<std::string>{"keep.txt"});
}

TEST(FileUtilsFolders, ForceDirectoriesCreatesEveryMissingFolder) {
    testsupport::TempDir dir("fileutils");
    const std::string b = dir.Str();
    // Mixed separators and a trailing one are accepted. ForceDirectories returns 0 on success,
    // also for folders that already exist, and an errno value otherwise.
    EXPECT_EQ(ForceDirectories(b + "\\a/b\\c\\"), 0);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "a" / "b" / "c"));
    EXPECT_EQ(ForceDirectories(b + "/a/b/c"), 0); // existing folders are fine
    EXPECT_EQ(ForceDirectories(b + "/a/b2"), 0);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "a" / "b2"));
    EXPECT_EQ(ForceDirectories(""), 0);
    WriteBytes(dir.Path() / "file", "x");
    EXPECT_EQ(ForceDirectories(b + "/file/sub"), ENOTDIR); // a file in the way: nothing created, file kept
    EXPECT_EQ(ReadBytes(dir.Path() / "file"), "x");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"a", "file"}));

    // Relative paths resolve against the working folder, with backslashes as separators.
    ScopedWorkingFolder cwd(dir.Path());
    ForceDirectories("rel\\one");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "rel" / "one"));
}

// A folder that cannot be made (here: its file system has no inode left) is the reason given for
// the file that was to go into it, by the settings writer and by the log file alike, not "No such
// file or directory", which would send the operator looking for a wrong path.
TEST(FileUtilsFolders, AFolderThatCannotBeMadeIsTheReasonGivenForTheFileInIt) {
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare here";
    testsupport::TempDir dir("fileutils");
    // In a new user and mount namespace, a tmpfs limited to one inode is mounted over the
    // temporary folder, so creating new/folder fails with ENOSPC while the helper tries to write
    // new/folder/file.ini. If the mount fails, the script prints "no namespace" and exits 0 so
    // that the test can skip.
    testsupport::PipedChild probe("/usr/bin/unshare",
                                  {"--map-root-user", "--mount", "sh", "-c",
                                   "mount -t tmpfs -o nr_inodes=1 tmpfs \"$1\" 2>/dev/null || "
                                   "{ echo 'no namespace'; exit 0; }; exec \"$2\" \"$1/new/folder/file.ini\"",
                                   "sh", dir.Str(), testsupport::HelperPath("folder_write_probe")});
    std::vector<std::string> said;
    while (const std::optional<std::string> line = probe.ReadLine(std::chrono::seconds(30))) said.push_back(*line);
    probe.Wait();
    if (said == std::vector<std::string>{"no namespace"}) GTEST_SKIP() << "no mount namespace can be made here";
    // Both the settings writer and the log file must report ENOSPC, the folder's failure, for the
    // file.
    EXPECT_EQ(said, (std::vector<std::string>{"file: No space left on device", "log: No space left on device"}));
}

} // namespace
