// What the memo logger shares with the file logger (trimming a full file, a failed open, the
// roll-over of lines not written, the flush at destruction) is tested for both loggers beside
// the file logger's tests.
#include "common/TMemoLog.h"

#include "common/JexIniFile.h"
#include "common/JexTimer.h"
#include "platform/LogViewerChannel.h"
#include "platform/ManualGuiLoop.h"
#include "platform/ProgramFile.h"
#include "tests/common/LogTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace logtest;

namespace {

// A memo control that records what the logger does with it.
class RecordingView : public MemoLogView {
public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void Clear() override {
        lines.clear();
        // clears counts the Clear calls, so a test can tell a cleared memo from one that was
        // merely short.
        ++clears;
    }
    std::vector<std::string> lines;
    int clears = 0;
};

// The keys of a section in the order the file holds them.
std::vector<std::string> KeyOrder(const fs::path& ini, const std::string& section) {
    std::vector<std::string> keys;
    std::istringstream in(ReadBytes(ini));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Each section header turns collection on for the named section only and off for any
            // other section.
            inside = line == "[" + section + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            // Only lines holding '=' count as keys; the key is the text before the first '='.
            keys.push_back(line.substr(0, line.find('=')));
        }
    }
    return keys;
}

// The stamp for the clock's first time, with 1 ms, followed by the two blanks that come before the
// text.
const std::string kStamp1 = "2024/03/05 14:03:09.001  ";

} // namespace

TEST(TMemoLog, CollapsesRepeatsIntoASummaryStampedWithTheNextText) {
    testsupport::TempDir dir("memorepeat");
    const fs::path file = dir.Path() / "app.log";
    ManualClock clock(At(2024, 3, 5, 14, 3, 9, 1));
    TMemoLog log(nullptr, clock.Source(), false);
    RecordingView view;
    log.SetView(&view);
    log.SetLogCache(false);
    log.SetRepeatLogFilter(true);
    log.SetLogFileName(file.string());

    // With the repeat filter on, equal texts after the first are counted and not written. The
    // count appears as "[Repeat n]" once a different text arrives, and it carries that text's
    // stamp, not the time of the repeats.
    log.WriteLog("a", 1);
    clock.Set(At(2024, 3, 5, 14, 3, 10, 2));
    log.WriteLog("a", 1);
    log.WriteLog("a", 1);
    clock.Set(At(2024, 3, 5, 14, 3, 11, 3));
    log.WriteLog("b", 1);
    // A summary of a text holding a line feed stays one entry.
    log.WriteLog("c\nd", 1);
    log.WriteLog("c\nd", 1);
    log.WriteLog("e", 1);
    // Calling MemoTimerHandler by hand moves the queued entries to the view.
    log.MemoTimerHandler(nullptr);

    const std::string s3 = "2024/03/05 14:03:11.003  ";
    // The file and the memo receive the same entries in the same order.
    EXPECT_EQ(ReadBytes(file), CrLf({kStamp1 + "a", s3 + "a [Repeat 2]", s3 + "b", s3 + "c",
                                     s3 + "d", s3 + "c\nd [Repeat 1]", s3 + "e"}));
    EXPECT_EQ(view.lines, (std::vector<std::string>{kStamp1 + "a", s3 + "a [Repeat 2]", s3 + "b", s3 + "c",
                                                    s3 + "d", s3 + "c\nd [Repeat 1]", s3 + "e"}));
}

TEST(TMemoLog, StampsWithFixedSeparatorsAndCutsTextsAtEveryLineFeed) {
    // The user's locale never changes a stamp.
    testsupport::ScopedGermanLocale german;
    struct Case {
        const char* what;
        bool date, time, msecs;
        std::string text;
        std::vector<std::string> file; // lines without CR LF
        std::vector<std::string> memo;
    };
    const std::string full = "2024/03/05 14:03:09.042  ";
    const std::vector<Case> cases = {
        {"date, time, ms", true, true, true, "t", {full + "t"}, {full + "t"}},
        {"date and time", true, true, false, "t", {"2024/03/05 14:03:09  t"}, {"2024/03/05 14:03:09  t"}},
        {"time and ms", false, true, true, "t", {"14:03:09.042  t"}, {"14:03:09.042  t"}},
        {"date alone", true, false, true, "t", {"2024/03/05  t"}, {"2024/03/05  t"}},
        {"time alone", false, true, false, "t", {"14:03:09  t"}, {"14:03:09  t"}},
        {"neither: two blanks", false, false, true, "t", {"  t"}, {"  t"}},
        {"two lines", true, true, true, "x\ny", {full + "x", full + "y"}, {full + "x", full + "y"}},
        {"a final line feed gives an entry of the stamp alone", true, true, true, "end\n",
         {full + "end", full}, {full + "end", "2024/03/05 14:03:09.042"}},
        {"pieces are not trimmed; the memo drops trailing blanks", true, true, true, "p\r\nq  ",
         {full + "p\r", full + "q  "}, {full + "p", full + "q"}},
    };
    // Each case gets its own folder, clock and logger, so no setting or file carries over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("memostamp");
        const fs::path file = dir.Path() / "app.log";
        ManualClock clock(At(2024, 3, 5, 14, 3, 9, 42));
        TMemoLog log(nullptr, clock.Source(), false);
        RecordingView view;
        log.SetView(&view);
        log.SetLogCache(false);
        log.SetLogDate(c.date);
        log.SetLogTime(c.time);
        log.SetLogMSecs(c.msecs);
        log.SetLogFileName(file.string());
        log.WriteLog(c.text, 3);
        log.MemoTimerHandler(nullptr);
        // CrLfLines splits the file at CR LF, which is why a CR left before an LF shows up inside
        // a line.
        EXPECT_EQ(CrLfLines(file), c.file);
        EXPECT_EQ(view.lines, c.memo);
    }
}

TEST(TMemoLog, LevelsOutsideOneToLogLevelReachOnlyTheViewer) {
    // A unique address suffix and a fixed program path let the viewer records be matched exactly.
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".memolog"));
    platform::SetProgramFileOverride("/opt/ostrel/bin/MemoLogProbe.exe");
    testsupport::TempDir dir("memoviewer");
    const fs::path file = dir.Path() / "app.log";
    {
        platform::LogViewerReceiver viewer(platform::LogViewerAddress());
        ASSERT_TRUE(viewer.IsOpen());
        ManualClock clock(At(2024, 3, 5, 14, 3, 9, 1));
        TMemoLog log(nullptr, clock.Source(), false);
        RecordingView view;
        log.SetView(&view);
        log.SetName("MemoLog1");
        log.SetLogCache(false);
        log.SetVirodEzodow(true);
        log.SetLogFileName(file.string());

        // Levels 0, -1, 4 and 300 lie outside 1 to the default LogLevel of 3, so they reach the
        // viewer alone. The viewer carries the level as one byte, so -1 arrives as 255 and 300
        // arrives as 44 (300 minus 256).
        log.WriteLog("zero", 0);
        log.WriteLog("negative", -1);
        log.WriteLog("four", 4);
        log.WriteLog("three", 3);
        log.WriteLog("enum", jflLevel2);
        log.WriteLog(std::vector<std::string>{"v1", "v2"}, 300);
        log.WriteLog(std::list<std::string>{"l1"}, 1);
        log.MemoTimerHandler(nullptr);
        // Neither file nor memo: nothing is queued and the repeat filter is left alone.
        log.SetRepeatLogFilter(true);
        log.SetLogToFile(false);
        log.SetLogToMemo(false);
        log.WriteLog("x", 1);
        log.SetLogToFile(true);
        log.SetLogToMemo(true);
        // This "x" is the first one the filter has seen, so it is written and not counted as a
        // repeat.
        log.WriteLog("x", 1);
        log.MemoTimerHandler(nullptr);

        // The viewer gets the text without a stamp.
        const std::string memo = "MemoLog1";
        ASSERT_NO_FATAL_FAILURE(ExpectViewerRecords(
            viewer, "/opt/ostrel/bin/MemoLogProbe.exe",
            {{memo, 0, "zero"}, {memo, 255, "negative"}, {memo, 4, "four"}, {memo, 3, "three"}, {memo, 2, "enum"},
             {memo, 44, "v1"}, {memo, 44, "v2"}, {memo, 1, "l1"}, {memo, 1, "x"}, {memo, 1, "x"}}));
        const std::vector<std::string> written = {kStamp1 + "three", kStamp1 + "enum", kStamp1 + "l1",
                                                  kStamp1 + "x"};
        EXPECT_EQ(CrLfLines(file), written);
        EXPECT_EQ(view.lines, written);
    }
    platform::ClearProgramFileOverride();
    platform::SetLogViewerAddressSuffix("");
}

TEST(TMemoLog, ATickShowsTheNewest150EntriesAndClearsTheMemoAtDisplayLines) {
    testsupport::TempDir dir("memodisplay");
    ManualClock clock(At(2024, 3, 5, 14, 3, 9, 1));
    TMemoLog log(nullptr, clock.Source(), false);
    RecordingView view;
    log.SetView(&view);
    log.SetLogDate(false);
    log.SetLogTime(false);
    log.SetLogFileName((dir.Path() / "app").string());

    // The cache is on by default, so these 200 entries are queued.
    for (int i = 0; i < 200; ++i) log.WriteLog(std::to_string(i), 1);
    // Only the newest 150 queued entries reach the view, here the entries 50 to 199.
    log.MemoTimerHandler(nullptr);
    ASSERT_EQ(view.lines.size(), 150u);
    for (size_t i = 0; i < 150; ++i) ASSERT_EQ(view.lines[i], "  " + std::to_string(i + 50));
    // The file still gets every entry.
    log.SetLogCache(false);
    // With the cache off, the file holds the 200 cached lines and this one, 201 in all.
    log.WriteLog("200", 1);
    EXPECT_EQ(CrLfLines(dir.Path() / "app.log").size(), 201u);

    // 500 is the lower bound for DisplayLines.
    log.SetDisplayLines(100);
    EXPECT_EQ(log.GetDisplayLines(), 500);
    log.MemoTimerHandler(nullptr); // the entry written above
    // The 499 preloaded lines stay below 500, so the next tick adds the ten new entries without
    // clearing.
    view.lines.assign(499, "old");
    view.clears = 0;
    for (int i = 0; i < 10; ++i) log.WriteLog("new", 1);
    log.MemoTimerHandler(nullptr);
    EXPECT_EQ(view.lines.size(), 509u) << "below DisplayLines the memo is not cleared";
    log.MemoTimerHandler(nullptr); // nothing waiting: nothing happens
    EXPECT_EQ(view.lines.size(), 509u);
    // The memo now holds 509 lines, at or above 500, so the next tick with an entry waiting clears
    // the memo before adding.
    log.WriteLog("after", 1);
    log.MemoTimerHandler(nullptr);
    EXPECT_EQ(view.clears, 1);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"  after"}));
}

namespace {

class TMemoLogOnTheGuiLoop : public ::testing::Test {
protected:
    // Moves time in 10 ms steps, serving the loop after each.
    void Run(uint32_t ms) {
        // Each 10 ms step is followed by one pass of the loop, so a timer is served within 10 ms
        // of falling due.
        for (uint32_t done = 0; done < ms; done += 10) {
            tick.Advance(10);
            loop.ProcessMessages();
        }
    }

    testsupport::FakeTick tick{10000};
    platform::ManualGuiLoop loop;
    platform::GuiLoopScope scope{loop};
};

} // namespace

TEST_F(TMemoLogOnTheGuiLoop, TheMemoTimerTicksEvery300msAndSwitchingLogToMemoDropsTheMemoQueue) {
    ManualClock clock(At(2024, 3, 5, 14, 3, 9, 1));
    TMemoLog log(nullptr, clock.Source(), false);
    log.SetLogDate(false);
    log.SetLogTime(false);
    log.SetLogToFile(false);
    RecordingView view;
    log.SetView(&view);

    log.WriteLog("one", 1);
    // At 280 ms the 300 ms timer has not fired; by 320 ms it has.
    Run(280);
    EXPECT_TRUE(view.lines.empty());
    Run(40);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"  one"}));

    log.WriteLog("queued before off", 1);
    // With LogToMemo off the timer stops, so neither of the two queued entries is shown, however
    // long the loop runs.
    log.SetLogToMemo(false);
    log.WriteLog("while off", 1);
    Run(1000);
    EXPECT_EQ(view.lines.size(), 1u) << "the timer is off with LogToMemo";
    // Turning LogToMemo back on drops the entries that were waiting.
    log.SetLogToMemo(true);
    Run(1000);
    EXPECT_EQ(view.lines.size(), 1u) << "switching on drops what was waiting";
    log.WriteLog("two", 1);
    Run(320);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"  one", "  two"}));
}

TEST(TMemoLog, InTheDesignStateHasNoWorkerAndNoTimer) {
    platform::ManualGuiLoop loop;
    platform::GuiLoopScope scope(loop);
    platform::Component form(nullptr, true);
    TMemoLog log(&form);
    ASSERT_TRUE(log.Designing());
    RecordingView view;
    log.SetView(&view);
    log.SetLogToFile(false);
    log.WriteLog("shown only by hand", 1);
    // 700 ms covers more than two periods of the 300 ms timer, yet nothing appears. The entry
    // stays queued until MemoTimerHandler is called by hand.
    loop.RunFor(std::chrono::milliseconds(700));
    EXPECT_TRUE(view.lines.empty());
    log.MemoTimerHandler(nullptr);
    EXPECT_EQ(view.lines.size(), 1u);
}

TEST(TMemoLog, SavesAndLoadsItsTwentyOneSettingsThroughTheSetters) {
    testsupport::TempDir dir("memoini");
    const fs::path ini = dir.Path() / "Memo.ini";
    ManualClock clock(At(2024, 3, 5, 14, 7, 9, 500));
    // The keys in the order SaveToIni writes them.
    const std::vector<std::string> order = {
        "LogFilename", "LogNameAppendType", "LogFileSize", "LogFileTime", "LogFileTimePeriod",
        "LogDate", "LogTime", "LogMSecs", "LogToFile", "LogToMemo", "DisplayLines", "LogLevel",
        "LogCache", "OutofDateDays", "DeleteOutofDateFiles", "AppendLinkString", "CreateDirByYear",
        "CreateDirByMonth", "CreateDirByDay", "RepeatLogFilter", "VirodEzodow"};
    // LogFileTime defaults to the clock's time at construction, cut to whole seconds.
    const std::map<std::string, std::string> defaults = {
        {"LogFilename", ""}, {"LogNameAppendType", "0"}, {"LogFileSize", "0"},
        {"LogFileTime", "2024/03/05 14:07:09"}, {"LogFileTimePeriod", "60"}, {"LogDate", "1"},
        {"LogTime", "1"}, {"LogMSecs", "1"}, {"LogToFile", "1"}, {"LogToMemo", "1"},
        {"DisplayLines", "1000"}, {"LogLevel", "3"}, {"LogCache", "1"}, {"OutofDateDays", "7"},
        {"DeleteOutofDateFiles", "0"}, {"AppendLinkString", "_"}, {"CreateDirByYear", "0"},
        {"CreateDirByMonth", "0"}, {"CreateDirByDay", "0"}, {"RepeatLogFilter", "0"},
        {"VirodEzodow", "0"}};
    {
        TMemoLog log(nullptr, clock.Source(), false);
        log.SaveToIni(ini.string(), "Defaults");
        // Loading a file that does not exist leaves every value as it was.
        log.LoadFromIni((dir.Path() / "missing.ini").string(), "Defaults");
        log.SaveToIni(ini.string(), "AfterMissing");
    }
    EXPECT_EQ(Section(ini, "Defaults"), defaults);
    EXPECT_EQ(Section(ini, "AfterMissing"), defaults);
    EXPECT_EQ(KeyOrder(ini, "Defaults"), order);

    const std::map<std::string, std::string> changed = {
        {"LogFilename", dir.Str() + "/app.txt"}, {"LogNameAppendType", "5"}, {"LogFileSize", "4096"},
        {"LogFileTime", "2024/03/01 08:30:15"}, {"LogFileTimePeriod", "15"}, {"LogDate", "0"},
        {"LogTime", "0"}, {"LogMSecs", "0"}, {"LogToFile", "0"}, {"LogToMemo", "0"},
        {"DisplayLines", "2000"}, {"LogLevel", "7"}, {"LogCache", "0"}, {"OutofDateDays", "30"},
        {"DeleteOutofDateFiles", "1"}, {"AppendLinkString", "-"}, {"CreateDirByYear", "1"},
        {"CreateDirByMonth", "1"}, {"CreateDirByDay", "1"}, {"RepeatLogFilter", "1"},
        {"VirodEzodow", "1"}};
    {
        TMemoLog log(nullptr, clock.Source(), false);
        log.SetAppendLinkString("-");
        log.SetLogFileName(dir.Str() + "/app.txt");
        // atByDay is saved as the number 5.
        log.SetLogNameAppendType(atByDay);
        log.SetLogfileSize(4096);
        log.SetLogFileTime(At(2024, 3, 1, 8, 30, 15));
        log.SetLogFileTimePeriod(15);
        log.SetLogDate(false);
        log.SetLogTime(false);
        log.SetLogMSecs(false);
        log.SetLogToFile(false);
        log.SetLogToMemo(false);
        log.SetDisplayLines(2000);
        log.SetLogLevel(7);
        log.SetLogCache(false);
        log.SetOutofDateDays(30);
        log.SetDeleteOutofDateFiles(true);
        log.SetCreateDirByYear(true);
        log.SetCreateDirByMonth(true);
        log.SetCreateDirByDay(true);
        log.SetRepeatLogFilter(true);
        log.SetVirodEzodow(true);
        // Neither saved nor loaded.
        log.SetEraseLines(5);
        log.SetKeepLogOpen(true);
        log.SetLogHeader("head");
        log.SaveToIni(ini.string(), "Changed");
    }
    EXPECT_EQ(Section(ini, "Changed"), changed);
    {
        TMemoLog log(nullptr, clock.Source(), false);
        // Loading the saved values and then saving again must give the same section.
        log.LoadFromIni(ini.string(), "Changed");
        log.SaveToIni(ini.string(), "Again");
        EXPECT_EQ(log.GetEraseLines(), 100);
        EXPECT_FALSE(log.GetKeepLogOpen());
        EXPECT_EQ(log.GetLogHeader(), "");
        // The loaded values went through the setters: the name was formed, the period set.
        EXPECT_EQ(log.GetPeriodStart().GetDateTimeTextMs(), "2024/03/05 08:30:15.000");
        // The name combines the year, month and day folders, the link "-", the day and a trailing
        // number 1.
        EXPECT_EQ(log.GetCurrentFileName(), dir.Str() + "/2024/03/05/app-20240305-1.txt");
    }
    EXPECT_EQ(Section(ini, "Again"), changed);
}

TEST(TMemoLog, BoundsValuesInItsSettersAlsoWhenLoaded) {
    testsupport::TempDir dir("memobounds");
    const fs::path ini = dir.Path() / "Memo.ini";
    ManualClock clock(At(2024, 3, 5, 14, 7, 9));
    TMemoLog log(nullptr, clock.Source(), false);
    // Each setter raises a too-small value to its bound: DisplayLines to 500, the period to 10,
    // EraseLines to 1 and a negative size to 0.
    log.SetDisplayLines(100);
    log.SetLogFileTimePeriod(5);
    log.SetEraseLines(0);
    log.SetLogfileSize(-1);
    EXPECT_EQ(log.GetDisplayLines(), 500);
    EXPECT_EQ(log.GetLogFileTimePeriod(), 10);
    EXPECT_EQ(log.GetEraseLines(), 1);
    EXPECT_EQ(log.GetLogFileSize(), 0);

    WriteBytes(ini, "[Odd]\r\nLogLevel=300\r\nLogFileSize=-5\r\nLogFileTimePeriod=5\r\nDisplayLines=100\r\n"
                    "LogNameAppendType=9\r\nLogDate=-1\r\nLogTime=word\r\nLogMSecs=0\r\n"
                    "LogFileTime=no time\r\nOutofDateDays=-3\r\n");
    // The period is set to 60 first, so the test can see the loaded 5 raised to 10 and not just
    // left unchanged.
    log.SetLogFileTimePeriod(60);
    log.LoadFromIni(ini.string(), "Odd");
    // The level is kept as one byte, so 300 becomes 300 minus 256, which is 44.
    EXPECT_EQ(log.GetLogLevel(), 44);
    EXPECT_EQ(log.GetLogFileSize(), 0);
    EXPECT_EQ(log.GetLogFileTimePeriod(), 10);
    EXPECT_EQ(log.GetDisplayLines(), 500);
    // The unknown kind number 9 falls back to atNone.
    EXPECT_EQ(log.GetLogNameAppendType(), atNone);
    EXPECT_TRUE(log.GetLogDate()) << "a flag is true when its number is not 0";
    EXPECT_TRUE(log.GetLogTime()) << "a value that is no number gives the default";
    EXPECT_FALSE(log.GetLogMSecs());
    // An unreadable time keeps the default, the clock's time at construction.
    EXPECT_EQ(log.GetLogFileTime().GetDateTimeText(), "2024/03/05 14:07:09");
    // OutofDateDays has no lower bound, so -3 is kept.
    EXPECT_EQ(log.GetOutofDateDays(), -3);
    // Loading a missing name forms ".log".
    EXPECT_EQ(log.GetLogFilename(), ".log");
}

TEST(TMemoLog, FormsFileNamesWithAColonAlsoEndingTheFolderPart) {
    testsupport::TempDir dir("memonames");
    const std::string d = dir.Str() + "/";
    struct Case {
        const char* what;
        std::string name;
        TLogNameAppendType type;
        bool byYear, byMonth, byDay;
        std::string link;
        std::string logFilename, current, linkAfter;
    };
    const std::vector<Case> cases = {
        {"no extension: .log is added; atNone ignores the date folders", d + "app", atNone, true, true, true,
         "_", d + "app.log", d + "app.log", "_"},
        {"by day", d + "app.txt", atByDay, false, false, false, "_", d + "app.txt", d + "app_20240305.txt", "_"},
        {"by day in year and month folders", d + "app.txt", atByDay, true, true, false, "_", d + "app.txt",
         d + "2024/03/app_20240305.txt", "_"},
        {"day folder alone", d + "app.txt", atByMonth, false, false, true, "_", d + "app.txt",
         d + "05/app_202403.txt", "_"},
        {"date and time of now", d + "app.txt", atDateTime, false, false, false, "_", d + "app.txt",
         d + "app_20240305_140309.txt", "_"},
        {"period start", d + "app.txt", atFixedTime, false, false, false, "_", d + "app.txt",
         d + "app_20240305_080000.txt", "_"},
        {"a point before the colon is no extension", d + "x.y:app", atNone, false, false, false, "_",
         d + "x.y:app.log", d + "x.y:app.log", "_"},
        {"the date folders follow the colon", d + "C:app", atByDay, true, false, false, "_", d + "C:app.log",
         d + "C:2024/app_20240305.log", "_"},
        {"every forbidden link character is cleaned", d + "app", atDateTime, false, false, false, "a/b:c",
         d + "app.log", d + "appa_b_c20240305a_b_c140309.log", "a_b_c"},
        {"empty name", "", atByDay, false, false, false, "_", ".log", "20240305.log", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(At(2024, 3, 5, 7, 0, 0));
        TMemoLog log(nullptr, clock.Source(), false);
        // Only LogFileTime's time of day counts for the period start. So atFixedTime names the
        // file with 080000 on the clock's day, while atDateTime uses the later clock time, 140309.
        log.SetLogFileTime(At(2000, 1, 1, 8, 0, 0));
        clock.Set(At(2024, 3, 5, 14, 3, 9));
        log.SetCreateDirByYear(c.byYear);
        log.SetCreateDirByMonth(c.byMonth);
        log.SetCreateDirByDay(c.byDay);
        log.SetAppendLinkString(c.link);
        log.SetLogNameAppendType(c.type);
        // SetLogFileName comes last, so the name is formed with every other setting already in
        // place.
        log.SetLogFileName(c.name);
        EXPECT_EQ(log.GetLogFilename(), c.logFilename);
        EXPECT_EQ(log.GetCurrentFileName(), c.current);
        EXPECT_EQ(log.GetAppendLinkString(), c.linkAfter);
    }
}

TEST(TMemoLog, ByDayWithASizeLimitGoesOnInTheFirstNumberedFileThatIsNotFull) {
    testsupport::TempDir dir("memonumbered");
    // The first file holds 1000 bytes, exactly the limit set below, so it counts as full; the
    // second holds 10 bytes.
    WriteBytes(dir.Path() / "app_20240305_1.txt", std::string(1000, 'x'));
    WriteBytes(dir.Path() / "app_20240305_2.txt", std::string(10, 'y'));
    ManualClock clock(At(2024, 3, 5, 14, 3, 9));
    TMemoLog log(nullptr, clock.Source(), false);
    PlainImmediate(log);
    log.SetLogfileSize(1000);
    log.SetLogNameAppendType(atByDay);
    log.SetLogFileName(dir.Str() + "/app.txt");
    // The current name is already the first numbered file that is not full, before anything is
    // written.
    EXPECT_EQ(log.GetCurrentFileName(), dir.Str() + "/app_20240305_2.txt");
    log.WriteLog("next", 1);
    // The line is appended after the existing 10 bytes. Its stamp is empty, which leaves only the
    // two blanks.
    EXPECT_EQ(ReadBytes(dir.Path() / "app_20240305_2.txt"), std::string(10, 'y') + "  next\r\n");
    EXPECT_EQ(fs::file_size(dir.Path() / "app_20240305_1.txt"), 1000u);
}

TEST(TMemoLog, WritesTheHeaderBlockOnlyIntoANewFile) {
    struct Case {
        const char* what;
        bool stamped;
        std::vector<std::string> lines;
    };
    const std::string s = "2024/03/05 14:03:09.042  ";
    const std::vector<Case> cases = {
        {"stamped", true, {s + "Head one", s + "Head two", s + "first", s + "second"}},
        // The header's empty stamp has no blanks; a line's has two.
        {"no date, no time", false, {"Head one", "Head two", "  first", "  second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("memoheader");
        const fs::path file = dir.Path() / "app.log";
        ManualClock clock(At(2024, 3, 5, 14, 3, 9, 42));
        // Two loggers write to the same file in turn. The first creates the file and writes the
        // header; the second finds the file already there and writes no header.
        for (const char* text : {"first", "second"}) {
            TMemoLog log(nullptr, clock.Source(), false);
            log.SetLogCache(false);
            log.SetLogDate(c.stamped);
            log.SetLogTime(c.stamped);
            // The header is split at CR LF and loses its trailing blanks, so "Head two  " becomes
            // "Head two".
            log.SetLogHeader("Head one\r\nHead two  ");
            log.SetLogFileName(file.string());
            log.WriteLog(text, 3);
        }
        EXPECT_EQ(CrLfLines(file), c.lines);
    }
}

TEST(TMemoLog, PurgesItsOwnOldFilesAndTheirEmptyFoldersButNoForeignFile) {
    testsupport::TempDir dir("memopurge");
    const fs::path logs = dir.Path() / "logs";
    const fs::path old = logs / "2024" / "app_20240312.txt";
    const fs::path young = logs / "app_20240314.txt";
    const fs::path foreign = logs / "old.txt";
    MakeMarchLogFile(old, 12);
    // The foreign file is made with the same day as the old one, so only its name sets it apart
    // from the logger's own files.
    MakeMarchLogFile(foreign, 12);
    MakeMarchLogFile(young, 14);

    // The clock stands 8 days after the old file and 6 days after the young one, with
    // OutofDateDays at its default of 7.
    ManualClock clock(At(2024, 3, 20, 9, 0, 0));
    TMemoLog log(nullptr, clock.Source(), false);
    log.SetCreateDirByYear(true);
    log.SetLogNameAppendType(atByDay);
    log.SetLogFileName((logs / "app.txt").string());
    // PurgeFolder is called on the worker directly, with the folder given with a trailing slash.
    MemoLogThread worker(&log);
    const std::string folder = logs.string() + "/";
    ExpectPurgedOnlyWhenAsked(log, [&] { worker.PurgeFolder(folder); }, old);
    EXPECT_FALSE(fs::exists(logs / "2024")) << "the emptied folder stays";
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(foreign));
}
