/*
 * Tests log file naming, roll-over decisions and line stamps. LogFileNamer::Split turns a base
 * path into Parts, and FileName builds the full name from those Parts, a Settings, the line's time
 * and the period's start. Kinds with a size limit look on the disk for the first part number whose
 * file is missing or below the limit. IsOwnFileName recognises only names of the forms FileName
 * produces. LogRollOver::Decide returns Keep, Roll or Trim for each line and may move the start it
 * is given by reference, so a case's steps must run in order.
 */
#include "common/LogFileNamer.h"
#include "common/LogLineStamp.h"
#include "common/LogRollOver.h"

#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using testsupport::At;

namespace {

// A file of count bytes.
void WriteFileOfSize(const std::string& path, size_t count) {
    // Only the size matters: the namer compares it with the limit and never reads the bytes.
    testsupport::WriteBytes(path, std::string(count, 'x'));
}

} // namespace

TEST(LogFileNamer, NamesEveryKindFromTheBaseNameFoldersLinkAndTimes) {
    testsupport::TempDir dir("lognames");
    const std::string logs = dir.Str() + "/Logs/";
    // The 321 ms never show up in a name, since the date-and-time kind stops at seconds.
    const JexDateTime now = At(2024, 3, 5, 14, 7, 9, 321);
    const JexDateTime periodStart = At(2024, 3, 5, 8, 0, 0);
    struct Case {
        std::string name;
        TLogNameAppendType type;
        bool year, month, day;
        int64_t sizeLimit;
        std::string expected;
    };
    // The date-and-time kind takes its time from now; both fixed kinds take it from periodStart
    // (08:00). A size limit above 0 adds a part number, and in the fresh folder that is 1. Each
    // folder flag adds one level, so year and month give "2024/03/" and day alone gives "05/".
    const std::vector<Case> cases = {
        {logs + "App", atNone, true, true, false, 0, logs + "App.log"},
        {logs + "App", atDateTime, true, true, false, 0, logs + "2024/03/App_20240305_140709.log"},
        {logs + "App", atFixedTime, true, true, false, 0, logs + "2024/03/App_20240305_080000.log"},
        {logs + "App", atFixedPeriodTime, true, true, false, 0, logs + "2024/03/App_20240305_080000.log"},
        {logs + "App", atByMonth, true, true, false, 0, logs + "2024/03/App_202403.log"},
        {logs + "App", atByMonth, true, true, false, 1000, logs + "2024/03/App_202403_1.log"},
        {logs + "App", atByDay, true, true, false, 0, logs + "2024/03/App_20240305.log"},
        {logs + "App", atByDay, false, false, true, 1000, logs + "05/App_20240305_1.log"},
        // The plain kind never uses date folders; unknown kinds count as the plain kind.
        {logs + "App", atNone, false, false, true, 0, logs + "App.log"},
        {logs + "App", static_cast<TLogNameAppendType>(9), true, true, true, 0, logs + "App.log"},
        // An extension of its own is kept; a '.' in a folder name is no extension.
        {logs + "app.txt", atByDay, false, false, false, 0, logs + "app_20240305.txt"},
        {logs + ".hidden/app", atByDay, false, false, false, 0, logs + ".hidden/app_20240305.log"},
        {"C:\\logs\\app.txt", atDateTime, false, false, false, 0, "C:\\logs\\app_20240305_140709.txt"},
        // No base: no link in front of the date.
        {"", atNone, false, false, false, 0, ".log"},
        {"", atDateTime, false, false, false, 0, "20240305_140709.log"},
        {"", atByDay, false, false, false, 0, "20240305.log"},
    };
    const LogFileNamer namer;
    for (const Case& c : cases) {
        LogFileNamer::Settings settings;
        settings.appendType = c.type;
        settings.dirByYear = c.year;
        settings.dirByMonth = c.month;
        settings.dirByDay = c.day;
        settings.sizeLimit = c.sizeLimit;
        // Each case splits its own name, because the extension and folder come from Split.
        const LogFileNamer::Parts parts = namer.Split(c.name);
        EXPECT_EQ(namer.FileName(parts, settings, now, periodStart), c.expected)
            << c.name << " kind " << int(c.type);
    }
    // A base with no extension of its own gets ".log" in the Parts' name.
    EXPECT_EQ(namer.Split(logs + "App").name, logs + "App.log");
}

TEST(LogFileNamer, NumberedNamesTakeTheFirstFileThatIsMissingOrBelowTheLimit) {
    testsupport::TempDir dir("lognumbers");
    const std::string base = dir.Str() + "/App";
    const LogFileNamer namer;
    LogFileNamer::Settings settings;
    settings.appendType = atByMonth;
    settings.sizeLimit = 1000;
    const JexDateTime when = At(2024, 3, 5, 14, 7, 9);
    // Split runs again on each call, and the same time serves as both now and the period's start,
    // so only the disk state changes between calls.
    const auto name = [&] { return namer.FileName(namer.Split(base), settings, when, when); };

    // The fresh folder holds no part yet, so the first number is taken.
    EXPECT_EQ(name(), base + "_202403_1.log");
    WriteFileOfSize(base + "_202403_1.log", 999);
    // 999 bytes is below the limit of 1000, so part 1 is still taken.
    EXPECT_EQ(name(), base + "_202403_1.log");
    WriteFileOfSize(base + "_202403_1.log", 1000);
    // Exactly 1000 bytes counts as full, so the search moves to part 2.
    EXPECT_EQ(name(), base + "_202403_2.log");
    WriteFileOfSize(base + "_202403_2.log", 5000);
    WriteFileOfSize(base + "_202403_3.log", 10);
    // Part 2 at 5000 is full, and part 3 at 10 bytes is the first one below the limit.
    EXPECT_EQ(name(), base + "_202403_3.log");
    // A part of 4 GiB and more is full too: its size is not cut to 32 bits (10 bytes here).
    // The file is sparse: it takes no room on the disk.
    ASSERT_EQ(truncate((base + "_202403_3.log").c_str(), (int64_t{4} << 30) + 10), 0);
    // Cut to 32 bits, 4 GiB plus 10 would read as 10 and part 3 would be taken again.
    EXPECT_EQ(name(), base + "_202403_4.log");
}

TEST(LogFileNamer, CleansEveryForbiddenCharacterOfTheLink) {
    // Each of the nine forbidden characters becomes '_', one for one, so the length stays the
    // same.
    EXPECT_EQ(LogFileNamer::CleanLinkString("a/b:c"), "a_b_c");
    EXPECT_EQ(LogFileNamer::CleanLinkString("\\/:*?\"<>|"), "_________");
    EXPECT_EQ(LogFileNamer::CleanLinkString("-.-"), "-.-");
}

TEST(LogFileNamer, RecognisesOnlyTheNamesItForms) {
    // IsOwnFileName gets the bare file name and compares it with the base and extension of these
    // Parts.
    const LogFileNamer::Parts parts = LogFileNamer().Split("/var/log/App.log");
    struct Case {
        std::string file;
        std::string link;
        bool own;
    };
    // An own name is the base, the link, then a date of digits, an optional time and an optional
    // part number, then the same extension. With an empty link the digits follow the base
    // directly, and with "_" they may not. The plain name is own whatever the link.
    const std::vector<Case> cases = {
        {"App.log", "_", true},
        {"App_20240305.log", "_", true},
        {"App_20240305_140709.log", "_", true},
        {"App_202403_12.log", "_", true},
        {"App--20240305.log", "--", true},
        {"App20240305.log", "", true},
        {"App_2024_03_05.log", "_", false},
        {"App_.log", "_", false},
        {"App_x1.log", "_", false},
        {"App20240305.log", "_", false},
        {"Other_20240305.log", "_", false},
        {"xApp_1.log", "_", false},
        {"App_20240305.txt", "_", false},
        {"App_1.log.bak", "_", false},
        {"App.log", "-", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogFileNamer::IsOwnFileName(c.file, parts, c.link), c.own) << c.file;
}

// Each step gives a line's time and the size counter, then the action expected and the start
// expected after Decide.
TEST(LogRollOver, DecidesByKindTimeAndSize) {
    struct Step {
        JexDateTime line;
        int64_t counter;
        LogRollOver::Action action;
        JexDateTime startAfter;
    };
    struct Case {
        const char* what;
        TLogNameAppendType type;
        int64_t limit;
        int64_t period;
        JexDateTime start;
        std::vector<Step> steps;
    };
    using A = LogRollOver::Action;
    // A limit of 0 turns the size check off, so 99999 bytes keep the month's file. Fixed time
    // ignores the size too (5000 over a limit of 1000). A roll by time moves the start, while a
    // roll by size leaves it as it was.
    const std::vector<Case> cases = {
        {"fixed time rolls 24 hours after the start, keeping its time of day",
         atFixedTime, 1000, 60, At(2024, 3, 4, 8, 0, 0),
         {{At(2024, 3, 5, 7, 59, 59), 5000, A::Keep, At(2024, 3, 4, 8, 0, 0)},
          {At(2024, 3, 5, 8, 0, 0), 0, A::Roll, At(2024, 3, 5, 8, 0, 0)},
          {At(2024, 3, 5, 9, 0, 0), 0, A::Keep, At(2024, 3, 5, 8, 0, 0)}}},
        {"a period below an hour keeps the start's minute, so the name holds for the hour",
         atFixedPeriodTime, 0, 30, At(2024, 3, 5, 10, 15, 0),
         {{At(2024, 3, 5, 10, 44, 59), 0, A::Keep, At(2024, 3, 5, 10, 15, 0)},
          {At(2024, 3, 5, 10, 45, 0), 0, A::Roll, At(2024, 3, 5, 10, 15, 0)},
          {At(2024, 3, 5, 11, 0, 0), 0, A::Roll, At(2024, 3, 5, 11, 15, 0)},
          {At(2024, 3, 5, 11, 20, 0), 0, A::Keep, At(2024, 3, 5, 11, 15, 0)}}},
        {"by day rolls at midnight and when full",
         atByDay, 1000, 60, At(2024, 3, 5, 10, 0, 0),
         {{At(2024, 3, 5, 23, 59, 59, 999), 0, A::Keep, At(2024, 3, 5, 10, 0, 0)},
          {At(2024, 3, 6, 0, 0, 0, 5), 0, A::Roll, At(2024, 3, 6, 0, 0, 0, 5)},
          {At(2024, 3, 6, 0, 0, 1), 900, A::Roll, At(2024, 3, 6, 0, 0, 0, 5)},
          {At(2024, 3, 6, 0, 0, 1), 899, A::Keep, At(2024, 3, 6, 0, 0, 0, 5)}}},
        {"by month rolls in a new month",
         atByMonth, 0, 60, At(2024, 3, 5, 10, 0, 0),
         {{At(2024, 3, 31, 23, 0, 0), 99999, A::Keep, At(2024, 3, 5, 10, 0, 0)},
          {At(2024, 4, 1, 0, 0, 0), 0, A::Roll, At(2024, 4, 1, 0, 0, 0)}}},
        {"the plain kind trims when full",
         atNone, 1000, 60, At(2024, 3, 5, 10, 0, 0),
         {{At(2025, 1, 1, 0, 0, 0), 899, A::Keep, At(2024, 3, 5, 10, 0, 0)},
          {At(2025, 1, 1, 0, 0, 0), 900, A::Trim, At(2024, 3, 5, 10, 0, 0)}}},
        {"date and time rolls only when full",
         atDateTime, 1000, 60, At(2024, 3, 5, 10, 0, 0),
         {{At(2025, 1, 1, 0, 0, 0), 899, A::Keep, At(2024, 3, 5, 10, 0, 0)},
          {At(2025, 1, 1, 0, 0, 0), 900, A::Roll, At(2024, 3, 5, 10, 0, 0)}}},
    };
    for (const Case& c : cases) {
        // The start carries from step to step within a case, because Decide may move it.
        JexDateTime start = c.start;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            LogRollOver::Input input;
            input.appendType = c.type;
            input.sizeLimit = c.limit;
            // A file is full when the counter plus this line's length reaches the limit: 900 + 100
            // = 1000 is full, and 899 + 100 = 999 is not.
            input.lineLength = 100;
            input.sizeCounter = step.counter;
            input.periodMinutes = c.period;
            EXPECT_EQ(LogRollOver::Decide(input, step.line, start), step.action) << c.what << ", step " << i;
            // The comparison is done as text with milliseconds, so a start that is off by
            // milliseconds, as in the midnight roll at .005, shows in the message.
            EXPECT_EQ(start.GetDateTimeTextMs(), step.startAfter.GetDateTimeTextMs()) << c.what << ", step " << i;
        }
    }
}

TEST(LogLineStamp, FormsTheStampTheSettingsChoose) {
    const JexDateTime t = At(2024, 3, 5, 14, 3, 9, 42);
    struct Case {
        bool date, time, ms;
        std::string stamp;
    };
    // The date and time are joined by a space and followed by two spaces. Milliseconds come only
    // with the time, and with neither date nor time the stamp is empty.
    const std::vector<Case> cases = {
        {true, true, true, "2024/03/05 14:03:09.042  "},
        {true, true, false, "2024/03/05 14:03:09  "},
        {false, true, true, "14:03:09.042  "},
        {true, false, true, "2024/03/05  "},
        {true, false, false, "2024/03/05  "},
        {false, true, false, "14:03:09  "},
        {false, false, true, ""},
        {false, false, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogLineStamp(t, c.date, c.time, c.ms), c.stamp) << c.date << c.time << c.ms;
}
