// The trim of a full log file: what it keeps, line ends included, whatever the chunks it reads the
// file in; and that its memory does not grow with the file.
#include "common/LogFileTrimmer.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using testsupport::FilesBelow;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

// "l0\n" to "l<n-1>\n": n lines of 4 counted bytes each for n up to 10.
std::string ShortLines(int n, int from = 0) {
    std::string text;
    for (int i = from; i < n; ++i) text += "l" + std::to_string(i) + "\n";
    return text;
}

std::string ShortLinesCrLf(int n, int from = 0) {
    std::string text;
    for (int i = from; i < n; ++i) text += "l" + std::to_string(i) + "\r\n";
    return text;
}

// Where the texts part, with a few bytes of each from there; empty when they are equal. Long
// lines are not printed whole.
std::string Difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const auto from = [at](const std::string& text) { return ::testing::PrintToString(text.substr(at, 20)); };
    return "at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + " (expected " +
           std::to_string(expected.size()) + "): " + from(actual) + " instead of " + from(expected);
}

// The process's address space now, in bytes; 0 when it cannot be read.
unsigned long long AddressSpaceBytes() {
    unsigned long long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

} // namespace

// Each case is trimmed reading the file in chunks of 1, 2, 3 and 5 bytes and of the real size,
// so that every CR, LF and line falls on a chunk's edge somewhere.
TEST(LogFileTrimmer, KeepsTheSameLinesByteForByteWhateverTheChunks) {
    const std::string longLine(LogFileTrimmer::kChunkSize + 100, 'L'); // longer than a real chunk
    struct Case {
        const char* what;
        std::string before;
        int64_t limit, incoming, perPass;
        std::string after;
        int64_t counter;
    };
    const std::vector<Case> cases = {
        {"below the limit: left as it is, whatever its line ends", "a\nb\r\nc\r", 100, 0, 1, "a\nb\r\nc\r", 9},
        {"no limit: left as it is", ShortLines(10), 0, 1000, 1, ShortLines(10), 40},
        {"LF, CR LF and a CR within a line: the kept lines end in CR LF, the lone CR stays",
         "one\ntwo\r\nth\rree\nfour\n", 20, 0, 1, "two\r\nth\rree\r\nfour\r\n", 19},
        {"only the CR right before the LF is the line's end", "a\r\r\nb\r\r\r\nc\n", 9, 0, 1, "b\r\r\r\nc\r\n", 8},
        {"empty lines count 2", "\n\n\r\nx\n", 6, 0, 1, "\r\nx\r\n", 5},
        {"no LF at the end: the last line gets CR LF", "aaaa\r\nbb\r\ncc", 10, 0, 1, "bb\r\ncc\r\n", 8},
        {"a CR at the end is the last line's CR", "aaaa\r\nbb\ncc\r", 10, 0, 1, "bb\r\ncc\r\n", 8},
        {"a CR alone after the last LF is an empty line", "abc\n\r", 4, 0, 1, "\r\n", 2},
        {"any byte is kept, NUL included", "zz\na\0b\n"s, 6, 0, 1, "a\0b\r\n"s, 5},
        {"a pass drops perPass lines: the cut falls after a whole pass", ShortLines(10), 30, 0, 3,
         ShortLinesCrLf(10, 3), 28},
        {"the same with four lines a pass", ShortLinesCrLf(10), 30, 0, 4, ShortLinesCrLf(10, 4), 24},
        {"the incoming line counts", ShortLines(10), 30, 5, 1, ShortLinesCrLf(10, 4), 24},
        {"perPass 0 drops one line a pass", ShortLines(10), 30, 0, 0, ShortLinesCrLf(10, 3), 28},
        {"reaching the limit is full", ShortLines(10), 28, 0, 1, ShortLinesCrLf(10, 4), 24},
        {"a last pass of fewer lines than perPass drops all: the file is emptied", ShortLines(3), 5, 0, 5, "", 0},
        {"no pass leaves it below the limit: the file is emptied", "0123456789\r\n0123456789", 5, 0, 1, "", 0},
        {"an empty file with an incoming line at the limit stays empty", "", 10, 10, 1, "", 0},
        {"a line longer than a chunk is dropped whole", "first\n" + longLine + "\r\ntail\n", 100, 0, 1, "tail\r\n",
         6},
        {"a line longer than a chunk is kept whole", "first\n" + longLine + "\ntail",
         static_cast<int64_t>(longLine.size()) + 10, 0, 1,
         longLine + "\r\ntail\r\n", static_cast<int64_t>(longLine.size()) + 8},
    };
    const std::vector<size_t> chunkSizes = {1, 2, 3, 5, LogFileTrimmer::kChunkSize};
    for (const Case& c : cases) {
        for (const size_t chunkSize : chunkSizes) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunkSize));
            testsupport::TempDir dir("logtrimmer");
            const std::string file = dir.Str() + "/App.log";
            WriteBytes(file, c.before);
            int64_t counter = -1;
            int error = 0;
            EXPECT_EQ(LogFileTrimmer::Trim(file, c.limit, c.incoming, c.perPass, counter, &error, chunkSize),
                      LogFileTrimmer::Result::Done);
            EXPECT_EQ(Difference(ReadBytes(file), c.after), "");
            EXPECT_EQ(counter, c.counter);
            EXPECT_EQ(FilesBelow(dir.Path()).size(), 1u) << "a temporary file is left";
        }
    }
}

// A file of 1 GiB (sparse: no room on the disk) under a 1 MB limit is trimmed by a process whose
// address space may grow by 64 MiB only: the trim must not hold the file.
TEST(LogFileTrimmer, TrimsAFileFarLargerThanItsLimitInLittleMemory) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers reserve address space of their own";
    testsupport::TempDir dir("logtrimbig");
    const std::string file = dir.Str() + "/App.log";
    const std::string kept = "kept 1\r\nkept 2\n";
    // An old line, a line of 1 GiB of NULs, then the lines that are kept.
    WriteBytes(file, "old line\r\n");
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string tail = "\r\n" + kept;
        const off_t at = off_t{1} << 30;
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    const unsigned long long now = AddressSpaceBytes();
    ASSERT_GT(now, 0u);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit bound{now + (64ull << 20), now + (64ull << 20)};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
        // The child leaves through _exit only: it must not go on as a copy of the test program.
        try {
            int64_t counter = 0;
            const LogFileTrimmer::Result result = LogFileTrimmer::Trim(file, 1000000, 20, 1, counter);
            _exit(result == LogFileTrimmer::Result::Done && counter == 16 ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " (exit 1: not trimmed as expected, 2: it threw, 3: no bound)";
    EXPECT_EQ(ReadBytes(file), "kept 1\r\nkept 2\r\n");
}
