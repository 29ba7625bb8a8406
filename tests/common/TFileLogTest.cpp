/*
 * Tests the file-logging component through its public setters, writers and settings-file methods,
 * and reads the written log and ini files back from a temporary folder. The Texts helper strips
 * each line's stamp, so the expectations compare only the logged text. The tests show that the
 * component's getters return exactly what was assigned, while the logger behind it applies its own
 * bounds. Those bounds are visible only in the saved settings and the written file.
 */
#include "common/TFileLog.h"

#include "common/JexIniFile.h"
#include "tests/common/LogTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace logtest;

namespace {

// The texts of the file's lines, each without its stamp (the part up to two blanks).
std::vector<std::string> Texts(const fs::path& path) {
    std::vector<std::string> texts;
    std::istringstream in(ReadBytes(path));
    for (std::string line; std::getline(in, line);) {
        // The lines end in CR LF, so getline leaves a CR that is dropped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The stamp ends at the first pair of blanks; a line without such a pair is kept whole.
        const size_t blanks = line.find("  ");
        texts.push_back(blanks == std::string::npos ? line : line.substr(blanks + 2));
    }
    return texts;
}

} // namespace

// A component whose owner is in the design state only records its properties. Writing, saving and
// loading do nothing, so the ini's LogLevel of 9 is not loaded, no log file appears and the Saved
// section stays empty.
TEST(TFileLog, InTheDesignStateOnlyStoresItsProperties) {
    testsupport::TempDir dir("tfilelogdesign");
    const fs::path ini = dir.Path() / "Log.ini";
    std::ofstream(ini) << "[Log]\r\nLogLevel=9\r\n";
    platform::Component form(nullptr, true);
    TFileLog log(&form);
    ASSERT_TRUE(log.Designing());
    log.SetLogCache(false);
    log.SetLogFilename(dir.Str() + "/App");
    log.SetLogLevel(0);
    log.WriteLog("nothing", 1);
    log.WriteLog("nothing", jflLevel1);
    log.WriteLog(std::vector<std::string>{"nothing"}, 1);
    log.WriteLog(std::list<std::string>{"nothing"}, 1);
    log.SaveToIni(ini.string(), "Saved");
    log.LoadFromIni(ini.string(), "Log");
    EXPECT_EQ(log.GetLogLevel(), 0);
    EXPECT_EQ(log.GetLogFilename(), dir.Str() + "/App");
    EXPECT_FALSE(fs::exists(dir.Path() / "App.log"));
    EXPECT_TRUE(Section(ini, "Saved").empty());
}

TEST(TFileLog, ReadsBackWhatWasAssignedWhileTheLoggerWorksWithItsOwnValues) {
    testsupport::TempDir dir("tfilelogprops");
    const fs::path ini = dir.Path() / "Log.ini";
    TFileLog log(nullptr);
    ASSERT_FALSE(log.Designing());
    // The constructor's values.
    EXPECT_EQ(log.GetLogFileSize(), 0);
    EXPECT_EQ(log.GetLogFileTimePeriod(), 60);
    EXPECT_EQ(log.GetEraseLines(), 100);
    EXPECT_EQ(log.GetOutofDateDays(), 7);
    EXPECT_EQ(log.GetLogLevel(), 3);
    EXPECT_EQ(log.GetAppendLinkString(), "_");
    EXPECT_EQ(log.GetLogNameAppendType(), atNone);
    EXPECT_TRUE(log.GetLogDate() && log.GetLogTime() && log.GetLogMSecs() && log.GetLogToFile() &&
                log.GetLogCache());
    EXPECT_FALSE(log.GetKeepLogOpen() || log.GetDeleteOutofDateFiles() || log.GetCreateDirByYear() ||
                 log.GetCreateDirByMonth() || log.GetCreateDirByDay() || log.GetRepeatLogFilter() ||
                 log.GetVirodEzodow());
    EXPECT_EQ(log.GetLogFilename(), "");
    EXPECT_EQ(log.GetLogHeader(), "");

    // The setters accept out-of-range values and the getters echo them back unchanged.
    log.SetLogFileSize(-5);
    log.SetLogLevel(0);
    log.SetOutofDateDays(-1);
    log.SetLogFileTimePeriod(5);
    log.SetEraseLines(0);
    log.SetLogFileTime(EncodeDateTime(2024, 3, 5, 8, 30, 15, 750));
    EXPECT_EQ(log.GetLogFileSize(), -5);
    EXPECT_EQ(log.GetLogLevel(), 0);
    EXPECT_EQ(log.GetOutofDateDays(), -1);
    EXPECT_EQ(log.GetLogFileTimePeriod(), 5);
    EXPECT_EQ(log.GetEraseLines(), 0);
    EXPECT_EQ(log.GetLogFileTime().GetDateTimeTextMs(), "2024/03/05 08:30:15.750");

    // The saved section shows the logger's own values. Size -5 becomes 0, level 0 becomes 1, days
    // -1 become 0 and period 5 becomes 10. The time keeps only whole seconds.
    log.SaveToIni(ini.string(), "Log");
    const auto saved = Section(ini, "Log");
    // Exactly 19 keys are saved.
    EXPECT_EQ(saved.size(), 19u);
    EXPECT_EQ(saved.at("LogFileSize"), "0");
    EXPECT_EQ(saved.at("LogLevel"), "1");
    EXPECT_EQ(saved.at("OutofDateDays"), "0");
    EXPECT_EQ(saved.at("LogFileTimePeriod"), "10");
    EXPECT_EQ(saved.at("LogFileTime"), "2024/03/05 08:30:15");
    // Assigning the plain kind formed the name from the empty base.
    EXPECT_EQ(saved.at("LogFilename"), ".log");

    // The logger names its file by the time of day it was handed, to the whole second.
    log.SetLogCache(false);
    // The append kind is set before the name, so the file name is formed with the fixed time.
    log.SetLogNameAppendType(atFixedTime);
    log.SetLogFilename(dir.Str() + "/App");
    log.WriteLog("timed", 1);
    int timedFiles = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        // Counts the files whose names end in "_083015.log". The length check keeps the compare
        // position inside the name.
        if (name.size() > 15 && name.compare(name.size() - 11, 11, "_083015.log") == 0) ++timedFiles;
    }
    EXPECT_EQ(timedFiles, 1);
}

TEST(TFileLog, HandsLinesAndSettingsFilesToItsLogger) {
    testsupport::TempDir dir("tfilelogwrite");
    const fs::path ini = dir.Path() / "Log.ini";
    const fs::path file = dir.Path() / "App.log";
    std::ofstream(ini) << "[Log]\r\nLogFilename=" << file.string() << "\r\nLogLevel=5\r\nLogCache=0\r\n"
                       << "LogMSecs=0\r\n";
    TFileLog log(nullptr);
    log.SetLogCache(false);
    log.SetLogFilename(file.string());
    log.SetLogMSecs(false);
    // Writes at the default level 3 through every overload. "too high" at level 4 is dropped, and
    // the empty list writes nothing.
    log.WriteLog("text", 3);
    log.WriteLog("too high", 4);
    log.WriteLog("enum", jflLevel2);
    log.WriteLog(std::list<std::string>{"l1", "l2"}, 1);
    log.WriteLog(std::list<std::string>{}, 1);
    log.WriteLog(std::vector<std::string>{"v1"}, 1);
    // Loaded settings reach the logger; the properties keep the component's values.
    log.LoadFromIni(ini.string(), "Log");
    EXPECT_EQ(log.GetLogLevel(), 3);
    log.WriteLog("level five", 5);
    EXPECT_EQ(Texts(file), (std::vector<std::string>{"text", "enum", "l1", "l2", "v1", "level five"}));
    // Without milliseconds the stamp is date, blank, time and two blanks.
    const std::string first = ReadBytes(file).substr(0, 25);
    EXPECT_EQ(first.size(), 25u);
    EXPECT_EQ(first.substr(19), "  text");
}
