// test-labels: tsan
#include "common/JexFileLog.h"

#include "common/TMemoLog.h"

#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "platform/LogViewerChannel.h"
#include "platform/ProgramFile.h"
#include "tests/common/LogTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace logtest;

namespace {

// Counts this process's descriptors open on file by reading the link targets under /proc/self/fd.
// weakly_canonical makes a path through a symlinked folder compare equal. Entries whose link
// cannot be read are skipped, and a missing /proc gives 0.
int OpenDescriptorsOf(const fs::path& file) {
    const fs::path path = fs::weakly_canonical(file);
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        if (!linkError && target == path) ++count;
    }
    return count;
}

} // namespace

// App_202403_1.log already holds 1000 bytes, which equals the size limit, so the logger moves on
// to number 2. The configured name stays base + ".log" while the current file carries the month
// and the number. File 1 is left untouched at 1000 bytes.
TEST(JexFileLog, NamesTheNextNumberedFileWhenTheFirstIsFull) {
    testsupport::TempDir dir("filelognum");
    const std::string base = dir.Str() + "/App";
    WriteBytes(base + "_202403_1.log", std::string(1000, 'x'));
    ManualClock clock(At(2024, 3, 5, 14, 7, 9));
    JexFileLog log(clock.Source(), false);
    PlainImmediate(log);
    log.SetLogFileSize(1000);
    log.SetLogNameAppendType(atByMonth);
    log.BuildFileName(base);
    EXPECT_EQ(log.GetLogFilename(), base + ".log");
    EXPECT_EQ(log.GetCurrentFileName(), base + "_202403_2.log");
    log.WriteLog("hello", 1);
    EXPECT_EQ(ReadBytes(base + "_202403_2.log"), "hello\r\n");
    EXPECT_EQ(fs::file_size(base + "_202403_1.log"), 1000u);
}

// created is the clock at construction. Only the time of day of fileTime counts, so its date is an
// arbitrary 2000/1/1. Each step moves the clock and then writes at level 3. files maps each
// expected name to its whole content, and periodStartAfter is the period start left after the last
// step.
TEST(JexFileLog, RollsOverAtTheTimesOfItsKind) {
    struct Step {
        JexDateTime time;
        std::string text;
    };
    struct Case {
        const char* what;
        TLogNameAppendType type;
        int period;
        JexDateTime created;
        JexDateTime fileTime;
        std::vector<Step> steps;
        std::map<std::string, std::string> files;
        JexDateTime periodStartAfter;
    };
    const std::vector<Case> cases = {
        {"fixed time: 07:59:59 stays, 08:00:00 begins the next file", atFixedTime, 60,
         At(2024, 3, 4, 7, 0, 0), At(2000, 1, 1, 8, 0, 0),
         {{At(2024, 3, 4, 9, 0, 0), "first"}, {At(2024, 3, 5, 7, 59, 59), "before"},
          {At(2024, 3, 5, 8, 0, 0), "after"}},
         {{"App_20240304_080000.log", "first\r\nbefore\r\n"}, {"App_20240305_080000.log", "after\r\n"}},
         At(2024, 3, 5, 8, 0, 0)},
        {"fixed period of 30 minutes: the name holds inside the hour", atFixedPeriodTime, 30,
         At(2024, 3, 5, 10, 0, 0), At(2000, 1, 1, 10, 15, 0),
         {{At(2024, 3, 5, 10, 20, 0), "a"}, {At(2024, 3, 5, 10, 45, 0), "b"},
          {At(2024, 3, 5, 11, 0, 0), "c"}, {At(2024, 3, 5, 11, 20, 0), "d"}},
         {{"App_20240305_101500.log", "a\r\nb\r\n"}, {"App_20240305_111500.log", "c\r\nd\r\n"}},
         At(2024, 3, 5, 11, 15, 0)},
        {"by day: the first line after midnight begins the next file", atByDay, 60,
         At(2024, 3, 5, 10, 0, 0), At(2000, 1, 1, 10, 0, 0),
         {{At(2024, 3, 5, 23, 59, 59, 999), "late"}, {At(2024, 3, 6, 0, 0, 0, 1), "midnight"}},
         {{"App_20240305.log", "late\r\n"}, {"App_20240306.log", "midnight\r\n"}},
         At(2024, 3, 6, 0, 0, 0, 1)},
    };
    // Each case uses a fresh folder. The logger is destroyed in the inner scope before the folder
    // is read, so every line has reached its file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("filelogroll");
        ManualClock clock(c.created);
        {
            JexFileLog log(clock.Source(), false);
            PlainImmediate(log);
            log.SetLogFileTimePeriod(c.period);
            log.SetLogFileTime(c.fileTime);
            log.SetLogNameAppendType(c.type);
            log.BuildFileName(dir.Str() + "/App");
            for (const Step& step : c.steps) {
                clock.Set(step.time);
                log.WriteLog(step.text, 3);
            }
            EXPECT_EQ(log.GetPeriodStart().GetDateTimeTextMs(), c.periodStartAfter.GetDateTimeTextMs());
        }
        EXPECT_EQ(FilesBelow(dir.Path()), c.files);
    }
}

// Two loggers write to the same file in turn. Only the first creates the file, so the header
// appears once. Each header line gets the full stamp and loses its trailing blanks, as with "Head
// two  ". The 42 ms are printed as .042.
TEST(JexFileLog, WritesTheHeaderOnlyIntoAFileItCreates) {
    testsupport::TempDir dir("filelogheader");
    const fs::path file = dir.Path() / "App.log";
    ManualClock clock(At(2024, 3, 5, 14, 3, 9, 42));
    const std::string stamp = "2024/03/05 14:03:09.042  ";
    for (const char* text : {"first", "second"}) {
        JexFileLog log(clock.Source(), false);
        log.SetLogCache(false);
        log.SetLogHeader("Head one\r\nHead two  ");
        log.BuildFileName(file.string());
        log.WriteLog(std::string(text) + " a", 3);
        log.WriteLog(std::string(text) + " b", 3);
    }
    EXPECT_EQ(CrLfLines(file), (std::vector<std::string>{stamp + "Head one", stamp + "Head two",
                                                     stamp + "first a", stamp + "first b",
                                                     stamp + "second a", stamp + "second b"}));
}

// Without BuildFileName the name is empty and the file is ".log" relative to the working folder.
// The folder is therefore switched to the temporary one and restored afterwards.
TEST(JexFileLog, AnEmptyNameWritesDotLogInTheWorkingFolder) {
    testsupport::TempDir dir("filelogempty");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    {
        ManualClock clock(At(2024, 3, 5, 14, 7, 9));
        JexFileLog log(clock.Source(), false);
        PlainImmediate(log);
        log.WriteLog("nameless", 3);
        EXPECT_EQ(log.GetLogFilename(), ".log");
        EXPECT_EQ(log.GetCurrentFileName(), ".log");
        // Switching to atDateTime afterwards changes only the current name, built from the clock's
        // date and time with no base. The line already written stays in ".log".
        log.SetLogNameAppendType(atDateTime);
        EXPECT_EQ(log.GetCurrentFileName(), "20240305_140709.log");
    }
    fs::current_path(previous);
    EXPECT_EQ(FilesBelow(dir.Path()), (std::map<std::string, std::string>{{".log", "nameless\r\n"}}));
}

// Section reads one ini section into a map. The default LogFileTime is the clock's time cut to
// whole seconds, so the 500 ms are dropped.
TEST(JexFileLog, SavesAndLoadsItsNineteenSettings) {
    testsupport::TempDir dir("filelogini");
    const fs::path ini = dir.Path() / "Log.ini";
    ManualClock clock(At(2024, 3, 5, 14, 7, 9, 500));

    const std::map<std::string, std::string> defaults = {
        {"LogFilename", ""}, {"LogNameAppendType", "0"}, {"LogFileSize", "0"},
        {"LogFileTime", "2024/03/05 14:07:09"}, {"LogFileTimePeriod", "60"}, {"LogDate", "1"},
        {"LogTime", "1"}, {"LogMSecs", "1"}, {"LogToFile", "1"}, {"LogLevel", "3"}, {"LogCache", "1"},
        {"OutofDateDays", "7"}, {"DeleteOutofDateFiles", "0"}, {"AppendLinkString", "_"},
        {"CreateDirByYear", "0"}, {"CreateDirByMonth", "0"}, {"CreateDirByDay", "0"},
        {"RepeatLogFilter", "0"}, {"VirodEzodow", "0"}};
    {
        JexFileLog log(clock.Source(), false);
        log.SaveSettings(ini.string(), "Defaults");
        // Loading from a missing file changes nothing.
        log.LoadSettings((dir.Path() / "missing.ini").string(), "Defaults");
        log.SaveSettings(ini.string(), "AfterMissing");
    }
    EXPECT_EQ(Section(ini, "Defaults"), defaults);
    EXPECT_EQ(Section(ini, "AfterMissing"), defaults);
    // Written in a fixed order.
    const std::string text = ReadBytes(ini);
    // The positions in the text check a fixed key order rather than an alphabetical one:
    // LogFileTime comes before LogFileTimePeriod, and VirodEzodow comes last.
    const size_t first = text.find("LogFilename="), last = text.find("VirodEzodow=");
    EXPECT_LT(text.find("LogFileTime="), text.find("LogFileTimePeriod="));
    EXPECT_LT(first, text.find("LogNameAppendType="));
    EXPECT_LT(text.find("RepeatLogFilter="), last);

    // LogNameAppendType is saved as its number, so atByDay appears as "5". LogFilename keeps the
    // name given to BuildFileName, extension included.
    const std::map<std::string, std::string> changed = {
        {"LogFilename", dir.Str() + "/App.txt"}, {"LogNameAppendType", "5"}, {"LogFileSize", "4096"},
        {"LogFileTime", "2024/03/05 08:30:15"}, {"LogFileTimePeriod", "15"}, {"LogDate", "0"},
        {"LogTime", "0"}, {"LogMSecs", "0"}, {"LogToFile", "0"}, {"LogLevel", "7"}, {"LogCache", "0"},
        {"OutofDateDays", "30"}, {"DeleteOutofDateFiles", "1"}, {"AppendLinkString", "-"},
        {"CreateDirByYear", "1"}, {"CreateDirByMonth", "1"}, {"CreateDirByDay", "1"},
        {"RepeatLogFilter", "1"}, {"VirodEzodow", "1"}};
    {
        JexFileLog log(clock.Source(), false);
        log.SetAppendLinkString("-");
        log.BuildFileName(dir.Str() + "/App.txt");
        log.SetLogNameAppendType(atByDay);
        log.SetLogFileSize(4096);
        log.SetLogFileTime(At(2024, 3, 5, 8, 30, 15));
        log.SetLogFileTimePeriod(15);
        log.SetLogDate(false);
        log.SetLogTime(false);
        log.SetLogMSecs(false);
        log.SetLogToFile(false);
        log.SetLogLevel(7);
        log.SetLogCache(false);
        log.SetOutofDateDays(30);
        log.SetDeleteOutofDateFiles(true);
        log.SetCreateDirByYear(true);
        log.SetCreateDirByMonth(true);
        log.SetCreateDirByDay(true);
        log.SetRepeatLogFilter(true);
        log.SetVirodEzodow(true);
        log.SaveSettings(ini.string(), "Changed");
    }
    EXPECT_EQ(Section(ini, "Changed"), changed);
    {
        // Loading and saving again must reproduce the section exactly.
        JexFileLog log(clock.Source(), false);
        log.LoadSettings(ini.string(), "Changed");
        log.SaveSettings(ini.string(), "Again");
        // The loaded time of day sets the period start, on today's date.
        EXPECT_EQ(log.GetPeriodStart().GetDateTimeTextMs(), "2024/03/05 08:30:15.000");
    }
    EXPECT_EQ(Section(ini, "Again"), changed);
}

// The values are out of range or not numbers at all. Loading keeps them as read instead of passing
// them through the setters. A LogFileSize of -5 is saved as 0, meaning no limit.
TEST(JexFileLog, LoadsNumbersAndFlagsAsReadAndTakesANegativeSizeAsNoLimit) {
    testsupport::TempDir dir("filelogload");
    const fs::path ini = dir.Path() / "Log.ini";
    WriteBytes(ini,
               "[Odd]\r\nLogFileSize=-5\r\nLogLevel=300\r\nLogFileTimePeriod=5\r\nLogDate=2\r\n"
               "LogTime=-1\r\nLogMSecs=word\r\nOutofDateDays=-3\r\nLogNameAppendType=256\r\n"
               "[Letters]\r\nLogLevel=abc\r\n");
    ManualClock clock(At(2024, 3, 5, 14, 7, 9));
    JexFileLog log(clock.Source(), false);
    log.LoadSettings(ini.string(), "Odd");
    log.SaveSettings(ini.string(), "Saved");
    const auto saved = Section(ini, "Saved");
    EXPECT_EQ(saved.at("LogFileSize"), "0");
    // 300 comes back as 44, that is 300 - 256. Likewise a LogNameAppendType of 256 comes back as
    // 0, and a LogFileTimePeriod of 5 stays 5, below the setter's minimum of 10.
    EXPECT_EQ(saved.at("LogLevel"), "44");
    EXPECT_EQ(saved.at("LogFileTimePeriod"), "5");
    // For the flags, 2 reads as on, while -1 and "word" read as off.
    EXPECT_EQ(saved.at("LogDate"), "1");
    EXPECT_EQ(saved.at("LogTime"), "0");
    EXPECT_EQ(saved.at("LogMSecs"), "0");
    EXPECT_EQ(saved.at("OutofDateDays"), "-3");
    EXPECT_EQ(saved.at("LogNameAppendType"), "0");

    // With no size limit, lines are only ever appended; the loaded flags choose the stamp.
    log.SetLogCache(false);
    log.BuildFileName((dir.Path() / "App").string());
    for (const char* text : {"one", "two", "three"}) log.WriteLog(text, 1);
    // LogDate on, LogTime off: the stamp is the date and two blanks. Level 44 lets level 1
    // through.
    EXPECT_EQ(ReadBytes(dir.Path() / "App.log"), "2024/03/05  one\r\n2024/03/05  two\r\n2024/03/05  three\r\n");

    log.LoadSettings(ini.string(), "Letters");
    // "abc" loads as level 0, which lets no level-1 line through, so the file keeps its three
    // lines.
    EXPECT_EQ(log.GetLogLevel(), 0);
    // The cache is turned off again so that a line let through would be on disk when the lines are
    // counted.
    log.SetLogCache(false);
    log.WriteLog("never", 1);
    EXPECT_EQ(CrLfLines(dir.Path() / "App.log").size(), 3u);
}

// The setters bound their input: a size of -5 becomes 0, levels of 0 and -7 become 1, -1 days
// becomes 0, and a period of 9 becomes 10.
TEST(JexFileLog, BoundsItsSettersAndCutsTheHeaderIntoLines) {
    testsupport::TempDir dir("filelogset");
    const fs::path ini = dir.Path() / "Log.ini";
    ManualClock clock(At(2024, 3, 5, 14, 7, 9));
    JexFileLog log(clock.Source(), false);
    log.SetLogFileSize(-5);
    log.SetLogLevel(0);
    log.SetOutofDateDays(-1);
    log.SetLogFileTimePeriod(9);
    log.SaveSettings(ini.string(), "A");
    log.SetLogFileTimePeriod(10);
    log.SetLogLevel(-7);
    log.SaveSettings(ini.string(), "B");
    const auto a = Section(ini, "A"), b = Section(ini, "B");
    EXPECT_EQ(a.at("LogFileSize"), "0");
    EXPECT_EQ(a.at("LogLevel"), "1");
    EXPECT_EQ(a.at("OutofDateDays"), "0");
    EXPECT_EQ(a.at("LogFileTimePeriod"), "10");
    EXPECT_EQ(b.at("LogFileTimePeriod"), "10");
    EXPECT_EQ(b.at("LogLevel"), "1");

    // The date of the given time is dropped. The period start takes the clock's date, the 5th, and
    // keeps the .250 ms.
    log.SetLogFileTime(At(2024, 3, 4, 8, 30, 15, 250));
    EXPECT_EQ(log.GetPeriodStart().GetDateTimeTextMs(), "2024/03/05 08:30:15.250");

    struct Case {
        std::string header;
        std::vector<std::string> lines;
    };
    // Each header line loses trailing blanks and TABs. "\r\n" and "\n" both end a line, so a
    // trailing break yields a last empty line. An empty header is one empty line.
    const std::vector<Case> cases = {
        {"", {""}},
        {"word  ", {"word"}},
        {"one\r\ntwo", {"one", "two"}},
        {"a \t\n\nb\n", {"a", "", "b", ""}},
    };
    for (const Case& c : cases) {
        log.SetLogHeader(c.header);
        EXPECT_EQ(log.GetHeaderLines(), c.lines) << c.header;
    }
}

TEST(JexFileLog, FiltersLevelsCollapsesRepeatsAndSplitsLines) {
    testsupport::TempDir dir("filelogwrite");
    const fs::path file = dir.Path() / "App.log";
    ManualClock clock(At(2024, 3, 5, 14, 3, 9, 1));
    JexFileLog log(clock.Source(), false);
    log.SetLogCache(false);
    log.BuildFileName(file.string());

    // The default level of 3 passes levels 1, 2 and 3 and drops 4, 0 and -1. The enum levels
    // follow the same rule.
    for (int level : {1, 2, 3, 4, 0, -1}) log.WriteLog("level " + std::to_string(level), level);
    log.WriteLog("enum 4", jflLevel4);
    log.WriteLog("enum 2", jflLevel2);
    // Each string of a vector becomes its own line at the given level. At level 4 none of them
    // passes.
    log.WriteLog(std::vector<std::string>{"v1", "v2"}, 2);
    log.WriteLog(std::vector<std::string>{"v3"}, 4);

    clock.Set(At(2024, 3, 5, 14, 3, 10, 2));
    // Blanks before a line break are cut, and the text ending in "\n" adds a line holding only the
    // stamp. "tail  ", which has no break, keeps its blanks.
    log.WriteLog("x\r\ny  \n", 1);
    log.WriteLog("tail  ", 1);

    // With the filter on, the first "A" is written at once. The two repeats are held back until
    // "B" arrives. "B" first writes "A[Repeat 2]", stamped with B's time, and then itself.
    log.SetRepeatLogFilter(true);
    log.WriteLog("A", 1);
    clock.Set(At(2024, 3, 5, 14, 3, 11, 3));
    log.WriteLog("A", 1);
    log.WriteLog("A", 1);
    clock.Set(At(2024, 3, 5, 14, 3, 12, 4));
    log.WriteLog("B", 1);

    const std::string s1 = "2024/03/05 14:03:09.001  ", s2 = "2024/03/05 14:03:10.002  ",
                      s3 = "2024/03/05 14:03:10.002  ", s4 = "2024/03/05 14:03:12.004  ";
    EXPECT_EQ(CrLfLines(file), (std::vector<std::string>{
                               s1 + "level 1", s1 + "level 2", s1 + "level 3", s1 + "enum 2",
                               s1 + "v1", s1 + "v2", s2 + "x", s2 + "y", s2, s3 + "tail  ",
                               s3 + "A", s4 + "A[Repeat 2]", s4 + "B"}));
}

// Runs twice: once through the cache's writer thread and once with each caller writing itself.
// Date and time are off, so expectedSize is exactly the bytes of the bare lines.
TEST(JexFileLog, ManyThreadsGetEveryLineWrittenInTheirOwnOrder) {
    struct Case {
        const char* what;
        bool cache;
        int perThread;
    };
    for (const Case c : {Case{"writer thread", true, 10000}, Case{"callers write", false, 2000}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("filelogthreads");
        const fs::path file = dir.Path() / "App.log";
        const int threads = 4;
        uintmax_t expectedSize = 0;
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < c.perThread; ++i)
                expectedSize += ("T" + std::to_string(t) + " " + std::to_string(i) + "\r\n").size();
        {
            JexFileLog log;
            log.SetLogDate(false);
            log.SetLogTime(false);
            log.SetLogCache(c.cache);
            log.BuildFileName(file.string());
            std::vector<std::thread> writers;
            for (int t = 0; t < threads; ++t)
                writers.emplace_back([&log, t, &c] {
                    for (int i = 0; i < c.perThread; ++i)
                        log.WriteLog("T" + std::to_string(t) + " " + std::to_string(i), 1);
                });
            for (std::thread& w : writers) w.join();
            // Gives 0 while the file does not exist yet.
            auto size = [&] {
                std::error_code error;
                const uintmax_t n = fs::file_size(file, error);
                return error ? 0 : n;
            };
            // Waits up to 6000 × 10 ms for the writer to reach the full size before the logger is
            // destroyed.
            for (int i = 0; i < 6000 && size() < expectedSize; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NO_FATAL_FAILURE(
            ExpectEveryWritersLinesInOrder(CrLfLines(file), threads, c.perThread));
    }
}

// Four threads write their own text repeatedly, so the filter sees runs that interleave.
// RepeatTotals adds each written line to its "[Repeat n]" counts. Every thread's total must come
// to exactly perThread.
TEST(JexFileLog, TheRepeatFilterCountsEveryTextOfConcurrentCallers) {
    testsupport::TempDir dir("filelogrepeat");
    const fs::path file = dir.Path() / "App.log";
    const int threads = 4, perThread = 2000;
    {
        JexFileLog log;
        PlainImmediate(log);
        log.SetRepeatLogFilter(true);
        log.BuildFileName(file.string());
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i) log.WriteLog("T" + std::to_string(t), 1);
            });
        for (std::thread& w : writers) w.join();
        // A different text ends the pending run of repeats, so that run's count reaches the file
        // before destruction.
        log.WriteLog("end", 1);
    }
    std::map<std::string, long> seen = RepeatTotals(CrLfLines(file), "[Repeat ");
    for (int t = 0; t < threads; ++t) EXPECT_EQ(seen["T" + std::to_string(t)], perThread) << t;
    EXPECT_EQ(seen["end"], 1);
}

// After each call the new line must already be in the file. Kept open, exactly one descriptor
// stays on the file; closed after each line, none does.
TEST(JexFileLog, WithoutTheCacheACallReturnsWithItsLineOnDisk) {
    for (const bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed after each line");
        testsupport::TempDir dir("filelogsync");
        const fs::path file = dir.Path() / "App.log";
        JexFileLog log;
        PlainImmediate(log);
        log.SetKeepLogOpen(keepOpen);
        log.BuildFileName(file.string());
        for (int i = 0; i < 20; ++i) {
            log.WriteLog("line " + std::to_string(i), 1);
            const std::vector<std::string> lines = CrLfLines(file);
            ASSERT_EQ(lines.size(), static_cast<size_t>(i + 1));
            EXPECT_EQ(lines.back(), "line " + std::to_string(i));
            EXPECT_EQ(OpenDescriptorsOf(file), keepOpen ? 1 : 0);
        }
    }
}

// With the default 7 out-of-date days and the clock on March 20, the file made for March 5 is old
// and the one for March 18 is young. notes.log does not carry the logger's name, so it must stay
// even though it is old.
TEST(JexFileLog, TheWriterPurgesOnlyWhenAskedWithTheLoggersNameFoldersAndClock) {
    testsupport::TempDir dir("filelogpurge");
    const fs::path logs = dir.Path() / "logs";
    const fs::path old = logs / "05" / "App-_20240305.log";
    const fs::path young = logs / "18" / "App-_20240318.log";
    const fs::path foreign = logs / "05" / "notes.log";
    MakeMarchLogFile(old, 5);
    MakeMarchLogFile(foreign, 5);
    MakeMarchLogFile(young, 18);

    ManualClock clock(At(2024, 3, 20, 9, 0, 0));
    JexFileLog log(clock.Source(), false);
    log.SetAppendLinkString("-:");
    log.SetCreateDirByDay(true);
    log.SetLogNameAppendType(atByDay);
    log.BuildFileName((logs / "App").string());
    // The writer thread is built on the logger but not started. The purge is driven through it
    // only when the helper asks.
    FileLogThread writer(&log);
    const std::string folder = logs.string() + "/";
    ExpectPurgedOnlyWhenAsked(log, [&] { writer.PurgeOutofDateFiles(folder); }, old);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(foreign));
}

TEST(JexFileLog, CopiesEveryLineToTheLogViewerWhateverItsLevel) {
    // The address suffix is unique so this test's viewer receives only its own records. Both
    // overrides are undone at the end.
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".filelog"));
    platform::SetProgramFileOverride("/opt/ostrel/bin/FileLogProbe.exe");
    testsupport::TempDir dir("filelogviewer");
    const std::string name = dir.Str() + "/Viewer.log";
    {
        platform::LogViewerReceiver viewer(platform::LogViewerAddress());
        ASSERT_TRUE(viewer.IsOpen());
        JexFileLog log;
        PlainImmediate(log);
        log.SetVirodEzodow(true);
        log.BuildFileName(name);
        log.WriteLog("int level", 0);
        log.WriteLog("enum level", jflLevel9);
        log.WriteLog(std::vector<std::string>{"v1", "v2"}, 300);
        // The records carry the file's short name, except for the enum-level call, which carries
        // the first 30 characters of the full name. Level 300 arrives as 44.
        ASSERT_NO_FATAL_FAILURE(ExpectViewerRecords(viewer, "/opt/ostrel/bin/FileLogProbe.exe",
                                                    {{"Viewer", 0, "int level"},
                                                     {name.substr(0, 30), 9, "enum level"},
                                                     {"Viewer", 44, "v1"},
                                                     {"Viewer", 44, "v2"}}));
        // Only the levels that pass reach the file.
        EXPECT_FALSE(fs::exists(name));
    }
    platform::ClearProgramFileOverride();
    platform::SetLogViewerAddressSuffix("");
}

// ---- What the file and the memo logger share ------------------------------------------------

namespace {

// Each logger behind the few calls whose names differ; the constants name where the loggers'
// rules differ.
struct FileLogKind {
    // Used by KindName to name each typed test.
    static constexpr const char* kName = "JexFileLog";
    // What stands before a line's text when neither date nor time is stamped.
    static constexpr const char* kBareStamp = "";
    // Lines a pass of trimming a full plain file drops beyond EraseLines.
    static constexpr int kExtraErasedLines = 1;
    // A logger on clock whose writer thread is not started.
    static std::unique_ptr<JexFileLog> Make(JexFileLog::Clock clock) {
        // The second argument false leaves the writer thread unstarted, so the tests drive every
        // write themselves.
        return std::make_unique<JexFileLog>(std::move(clock), false);
    }
    static void SetFileName(JexFileLog& log, const std::string& name) { log.BuildFileName(name); }
    static void SetFileSize(JexFileLog& log, int size) { log.SetLogFileSize(size); }
    // The writer thread's purge of out-of-date files below the folder.
    static void Purge(JexFileLog& log, const std::string& folder) { FileLogThread(&log).PurgeOutofDateFiles(folder); }
};

// The memo logger's counterpart. Its bare stamp is two blanks, and a trimming pass drops exactly
// EraseLines lines.
struct MemoLogKind {
    static constexpr const char* kName = "TMemoLog";
    static constexpr const char* kBareStamp = "  ";
    static constexpr int kExtraErasedLines = 0;
    static std::unique_ptr<TMemoLog> Make(TMemoLog::Clock clock) {
        // The first argument is left null.
        return std::make_unique<TMemoLog>(nullptr, std::move(clock), false);
    }
    static void SetFileName(TMemoLog& log, const std::string& name) { log.SetLogFileName(name); }
    static void SetFileSize(TMemoLog& log, int size) { log.SetLogfileSize(size); }
    static void Purge(TMemoLog& log, const std::string& folder) { MemoLogThread(&log).PurgeFolder(folder); }
};

// Supplies gtest's type names. The type index is ignored.
struct KindName {
    template <class Kind> static std::string GetName(int) { return Kind::kName; }
};

template <class Kind> class FileAndMemoLog : public ::testing::Test {};
using LogKinds = ::testing::Types<FileLogKind, MemoLogKind>;
TYPED_TEST_SUITE(FileAndMemoLog, LogKinds, KindName);

} // namespace

TYPED_TEST(FileAndMemoLog, TrimsAFullPlainFileFromTheTopKeepingTheRestByteForByte) {
    using Kind = TypeParam;
    const std::string bare = Kind::kBareStamp;
    // Lines of the given length without their CR LF; trailing blanks and TABs belong to them.
    auto line = [](int n, size_t length) {
        // " line n" padded with blanks and ending in a TAB, so each line is exactly length
        // characters before CR LF.
        const std::string text = " line " + std::to_string(n);
        return text + std::string(length - text.size() - 1, ' ') + "\t";
    };
    struct Case {
        const char* what;
        int eraseLines;
        std::vector<std::string> before;
        std::string incoming; // the text; the entry is the bare stamp, the text and CR LF
        std::vector<std::string> after;
    };
    std::vector<std::string> ten, twenty, twentyLonger;
    // 10 × (98 + 2) = 1000 bytes, exactly the limit. For twenty, 20 × 47 = 940. For twentyLonger,
    // 10 × 47 + 10 × 48 = 950.
    for (int i = 1; i <= 10; ++i) ten.push_back(line(i, 98));                           // 1000 bytes
    for (int i = 1; i <= 20; ++i) twenty.push_back(line(i, 45));                        // 940 bytes
    for (int i = 1; i <= 20; ++i) twentyLonger.push_back(line(i, i <= 10 ? 45 : 46)); // 950 bytes
    // A pass drops EraseLines lines, the file logger's one more.
    const int dropped = 2 + Kind::kExtraErasedLines;
    // Shortened by the bare stamp, so the whole entry is again 100 bytes. The first case keeps the
    // ten lines minus those dropped, followed by this entry.
    const std::string eleventh = line(11, 98 - bare.size());
    std::vector<std::string> kept(ten.begin() + dropped, ten.end());
    kept.push_back(bare + eleventh);
    // A 60-byte entry.
    const std::string last = line(21, 58 - bare.size());
    const std::vector<Case> cases = {
        {"one pass of EraseLines 2 makes room; the rest stay", 2, ten, eleventh, kept},
        {"fewer lines than a pass, the entry reaching the limit: emptied, then the entry written", 100,
         twenty, last, {bare + last}},
        {"the same with the entry passing the limit", 100, twentyLonger, last, {bare + last}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("logtrim");
        const fs::path file = dir.Path() / "App.log";
        WriteBytes(file, CrLf(c.before));
        ManualClock clock(At(2024, 3, 5, 14, 7, 9));
        auto log = Kind::Make(clock.Source());
        PlainImmediate(*log);
        Kind::SetFileSize(*log, 1000);
        // 100 exceeds the 20 lines present, so one pass would drop everything.
        log->SetEraseLines(c.eraseLines);
        Kind::SetFileName(*log, file.string());
        // The open learns the file's size; the next entry finds it full.
        log->OpenLogFile();
        log->CloseLogFile();
        log->WriteLog(c.incoming, 3);
        EXPECT_EQ(ReadBytes(file), CrLf(c.after));
    }
}

TYPED_TEST(FileAndMemoLog, AFailedOpenLosesItsLineAndTheNextLineTriesAgain) {
    using Kind = TypeParam;
    testsupport::TempDir dir("logretry");
    const fs::path file = dir.Path() / "App.log";
    ManualClock clock(At(2024, 3, 5, 10, 0, 0));
    auto log = Kind::Make(clock.Source());
    PlainImmediate(*log);
    log->SetKeepLogOpen(true);
    Kind::SetFileName(*log, file.string());
    // The warning about the lost line goes to a viewer of this test's own, if any.
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".logretry"));
    fs::create_directory(file); // the file cannot be opened while a folder holds its name
    log->WriteLog("lost", 1);
    fs::remove(file);
    log->WriteLog("kept", 1);
    platform::SetLogViewerAddressSuffix("");
    EXPECT_EQ(ReadBytes(file), std::string(Kind::kBareStamp) + "kept\r\n");
}

// A pipe in the file's place is no log file: its lines are lost at once, however long, instead of
// filling the pipe and stopping the writer for good; once a file has its place again, it gets the next.
TYPED_TEST(FileAndMemoLog, APipeInTheFilesPlaceLosesItsLinesWithoutStoppingTheWriter) {
    using Kind = TypeParam;
    testsupport::TempDir dir("logpipe");
    const fs::path file = dir.Path() / "App.log";
    ManualClock clock(At(2024, 3, 5, 10, 0, 0));
    auto log = Kind::Make(clock.Source());
    PlainImmediate(*log);
    Kind::SetFileName(*log, file.string());
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".logpipe"));
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // Should a write wait on the full pipe, the pipe is drained from 2 s on, so that the test ends.
    std::atomic<bool> done{false};
    std::thread drain([&] {
        const auto from = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int fd = -1;
        char buffer[65536];
        while (!done) {
            // The read end opens only after 2 s, so a write that blocked must last that long,
            // while the writes are expected to finish within 1 s. O_NONBLOCK keeps the open itself
            // from waiting for a writer.
            if (fd < 0 && std::chrono::steady_clock::now() >= from) fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) while (read(fd, buffer, sizeof buffer) > 0) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0) close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    log->WriteLog(std::string(70000, 'x'), 1);
    log->WriteLog("short", 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    done = true;
    drain.join();
    // With the FIFO removed, "kept" makes a regular file.
    fs::remove(file);
    log->WriteLog("kept", 1);
    platform::SetLogViewerAddressSuffix("");
    EXPECT_EQ(ReadBytes(file), std::string(Kind::kBareStamp) + "kept\r\n");
}

// A file kept open is in use: the purge leaves it however old its last line, since every later
// line would go into the deleted file and be lost. A closed file that old is deleted, and the
// next line makes it anew.
TYPED_TEST(FileAndMemoLog, ThePurgeLeavesTheFileKeptOpenAndItGetsTheNextLine) {
    using Kind = TypeParam;
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed after each line");
        testsupport::TempDir dir("logpurgeopen");
        const fs::path file = dir.Path() / "App.log";
        // The last line is written at 23:50 on the 5th, and the file's write time is then set to
        // 23:00 on the 5th. The purge runs at 00:10 on the 6th with one out-of-date day.
        ManualClock clock(At(2024, 3, 5, 23, 50, 0));
        auto log = Kind::Make(clock.Source());
        PlainImmediate(*log);
        log->SetKeepLogOpen(keepOpen);
        log->SetDeleteOutofDateFiles(true);
        log->SetOutofDateDays(1);
        Kind::SetFileName(*log, file.string());
        log->WriteLog("before midnight", 1);
        ASSERT_TRUE(testsupport::SetLocalWriteTime(file, 2024, 3, 5, 23));
        clock.Set(At(2024, 3, 6, 0, 10, 0));
        Kind::Purge(*log, dir.Path().string() + "/");
        log->WriteLog("after midnight", 1);
        const std::string bare = Kind::kBareStamp;
        // The file kept open survives with both lines. The closed one is deleted, and "after
        // midnight" starts a new file.
        EXPECT_EQ(ReadBytes(file), keepOpen ? bare + "before midnight\r\n" + bare + "after midnight\r\n"
                                            : bare + "after midnight\r\n");
    }
}

namespace {

// A logger of the kind writing plain lines at once into the file, kept open or not.
template <class Kind> auto PlainLog(const fs::path& file, ManualClock& clock, bool keepOpen) {
    // The logger is configured before the name is set, so the file name is the last thing applied.
    auto log = Kind::Make(clock.Source());
    PlainImmediate(*log);
    log->SetKeepLogOpen(keepOpen);
    Kind::SetFileName(*log, file.string());
    return log;
}

} // namespace

// A kept handle on a file that was deleted or renamed would take every later line out of sight:
// the next line makes the file again under its name.
TYPED_TEST(FileAndMemoLog, AFileDeletedOrRenamedWhileKeptOpenIsMadeAgainByTheNextLine) {
    using Kind = TypeParam;
    const std::string bare = Kind::kBareStamp;
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed" : "deleted");
        testsupport::TempDir dir("logkeptgone");
        const fs::path file = dir.Path() / "App.log";
        ManualClock clock(At(2024, 3, 5, 10, 0, 0));
        auto log = PlainLog<Kind>(file, clock, true);
        log->WriteLog("one", 1);
        if (renamed) {
            // A renamed file keeps the first line under its new name, while "two" goes to a new
            // file under the old name.
            fs::rename(file, dir.Path() / "Old.log");
        } else {
            fs::remove(file);
        }
        log->WriteLog("two", 1);
        EXPECT_EQ(ReadBytes(file), bare + "two\r\n");
        if (renamed) {
            EXPECT_EQ(ReadBytes(dir.Path() / "Old.log"), bare + "one\r\n");
        }
        // No descriptor remains on the renamed file, so the kept handle was given up. In the
        // deleted case Old.log does not exist and the count is 0.
        EXPECT_EQ(OpenDescriptorsOf(dir.Path() / "Old.log"), 0);
    }
}

// A line the disk cuts short leaves nothing of itself: its half would glue the next line to it.
TYPED_TEST(FileAndMemoLog, ALineTheDiskCutsShortLeavesNoHalfLineBehind) {
    using Kind = TypeParam;
    const std::string bare = Kind::kBareStamp;
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".logcut"));
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed after each line");
        testsupport::TempDir dir("logcut");
        const fs::path file = dir.Path() / "App.log";
        ManualClock clock(At(2024, 3, 5, 10, 0, 0));
        auto log = PlainLog<Kind>(file, clock, keepOpen);
        log->WriteLog("first", 1);
        // The size after one whole line is the base from which the cut below is measured.
        const size_t firstSize = fs::file_size(file);
        // The file may grow only to the middle of the next line.
        {
            testsupport::FileSizeLimit cut(firstSize + 100);
            ASSERT_TRUE(cut.InForce());
            log->WriteLog(std::string(300, 'b'), 1);
        }
        // "after" must directly follow "first", with nothing left of the 300-byte line.
        log->WriteLog("after", 1);
        EXPECT_EQ(ReadBytes(file), bare + "first\r\n" + bare + "after\r\n");
    }
    platform::SetLogViewerAddressSuffix("");
}

namespace {

// Stands in for a write that fails for lack of space: it sets errno to ENOSPC and returns -1.
ssize_t DiskFull(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

// Stands in for a write that throws because memory runs out.
ssize_t NoMemory(int, const void*, size_t) { throw std::bad_alloc(); }

// The texts of the records the viewer holds now, each within 5 s (none wait after the last).
std::vector<std::string> ViewerTexts(platform::LogViewerReceiver& viewer) {
    std::vector<std::string> texts;
    std::vector<unsigned char> record;
    // The first record gets 5 s to arrive and each later one 300 ms, so reading stops soon after
    // the last record.
    while (viewer.Receive(record, texts.empty() ? 5000 : 300)) {
        // Byte 130 holds the level, and the text starts at byte 131 as a C string. Anything
        // shorter than 132 bytes cannot hold both, so reading stops there.
        if (record.size() < 132) break;
        EXPECT_EQ(record[130], 1) << "warnings go out at level 1";
        texts.emplace_back(reinterpret_cast<const char*>(record.data()) + 131);
    }
    return texts;
}

} // namespace

TYPED_TEST(FileAndMemoLog, LostLinesAndAFileLeftOverItsSizeAreReportedToTheViewerOncePerRun) {
    using Kind = TypeParam;
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".logfail"));
    testsupport::TempDir dir("logfail");
    const fs::path file = dir.Path() / "App.log";
    {
        platform::LogViewerReceiver viewer(platform::LogViewerAddress());
        ASSERT_TRUE(viewer.IsOpen());
        ManualClock clock(At(2024, 3, 5, 10, 0, 0));
        auto log = Kind::Make(clock.Source());
        PlainImmediate(*log);
        Kind::SetFileName(*log, file.string());

        // Two runs of lines that cannot be written, a line written between them: two warnings.
        for (int run = 1; run <= 2; ++run) {
            fs::remove(file);
            fs::create_directory(file); // a folder holds the file's name
            log->WriteLog("lost", 1);
            log->WriteLog("lost too", 1);
            fs::remove(file);
            log->WriteLog("kept", 1);
        }
        std::vector<std::string> texts = ViewerTexts(viewer);
        const std::string lost =
            "Warning! Log file '" + file.string() + "' cannot be written (Is a directory); its lines are lost until it can be.";
        EXPECT_EQ(texts, (std::vector<std::string>{lost, lost}));

        // A file that cannot be shortened grows past its limit, with one warning for the run.
        Kind::SetFileSize(*log, 300);
        // Lines of 60 characters against a 300-byte limit need trimming again and again.
        log->SetEraseLines(1); // lines remain after a pass: the file is rewritten, not emptied
        const std::string line(60, 'x');
        SetFileWriteFunctionForTest(&DiskFull);
        // Only the trim's writes fail: the lines still reach the file, which grows past 600 bytes
        // with a single warning.
        for (int i = 0; i < 12; ++i) log->WriteLog(line, 1);
        SetFileWriteFunctionForTest(nullptr);
        EXPECT_GT(fs::file_size(file), 600u);
        // With the real write restored, this line's trim succeeds and brings the file back to 300
        // bytes or less.
        log->WriteLog(line, 1); // shortened again
        EXPECT_LE(fs::file_size(file), 300u);
        texts = ViewerTexts(viewer);
        EXPECT_EQ(texts, (std::vector<std::string>{"Warning! Log file '" + file.string() +
                                                   "' cannot be shortened (No space left on device); it grows "
                                                   "past its size limit until it can be."}));

        // A trim that throws (no memory for it) is a failed trim like any other: one warning, and
        // the temporary file it was writing is gone.
        SetFileWriteFunctionForTest(&NoMemory);
        for (int i = 0; i < 12; ++i) log->WriteLog(line, 1);
        SetFileWriteFunctionForTest(nullptr);
        EXPECT_GT(fs::file_size(file), 600u);
        // Only App.log may remain in the folder. Any other file would be a temporary copy left
        // behind by the failed trim.
        EXPECT_EQ(FilesBelow(dir.Path()).size(), 1u) << "a temporary file is left";
        texts = ViewerTexts(viewer);
        EXPECT_EQ(texts, (std::vector<std::string>{"Warning! Log file '" + file.string() +
                                                   "' cannot be shortened (Cannot allocate memory); it grows "
                                                   "past its size limit until it can be."}));
    }
    platform::SetLogViewerAddressSuffix("");
}

// With LogToFile off, no file is made, yet each line still moves the period start and the current
// name. A line at 09:00 on the 6th gives App_20240306.log.
TYPED_TEST(FileAndMemoLog, LinesNotWrittenStillMoveTheRollOver) {
    using Kind = TypeParam;
    testsupport::TempDir dir("logoff");
    ManualClock clock(At(2024, 3, 5, 10, 0, 0));
    auto log = Kind::Make(clock.Source());
    PlainImmediate(*log);
    log->SetLogToFile(false);
    log->SetLogNameAppendType(atByDay);
    Kind::SetFileName(*log, dir.Str() + "/App");
    log->WriteLog("today", 1);
    clock.Set(At(2024, 3, 6, 9, 0, 0));
    log->WriteLog("tomorrow", 1);
    EXPECT_EQ(log->GetPeriodStart().GetDateTimeText(), "2024/03/06 09:00:00");
    EXPECT_EQ(log->GetCurrentFileName(), dir.Str() + "/App_20240306.log");
    EXPECT_TRUE(FilesBelow(dir.Path()).empty());
}

TYPED_TEST(FileAndMemoLog, DestructionWritesAtMostTheOldest7999WaitingLines) {
    using Kind = TypeParam;
    // 7999 lines all fit. Of 9000 lines, only the first 7999 may appear.
    for (const int queued : {7999, 9000}) {
        SCOPED_TRACE(queued);
        testsupport::TempDir dir("logflush");
        const fs::path file = dir.Path() / "App.log";
        {
            // The null clock and the unstarted writer leave every line waiting in the queue until
            // destruction.
            auto log = Kind::Make(nullptr);
            log->SetLogDate(false);
            log->SetLogTime(false);
            // Only the file is looked at: the memo logger's memo queue stays empty.
            if constexpr (requires { log->SetLogToMemo(false); }) log->SetLogToMemo(false);
            Kind::SetFileName(*log, file.string());
            for (int i = 0; i < queued; ++i) log->WriteLog(std::to_string(i), 1);
        }
        const std::vector<std::string> lines = CrLfLines(file);
        ASSERT_EQ(lines.size(), 7999u);
        for (int i = 0; i < 7999; ++i)
            ASSERT_EQ(lines[static_cast<size_t>(i)], Kind::kBareStamp + std::to_string(i));
    }
}
