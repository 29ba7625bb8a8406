#pragma once
// The kit of the logger tests: the shared file and clock helpers, settings sections, the
// loggers' plain immediate form, the log viewer's records, and totals of texts that the repeat
// filter summarised.
#include "common/JexIniFile.h"
#include "platform/LogViewerChannel.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace logtest {

using testsupport::At;
using testsupport::CrLf;
using testsupport::CrLfLines;
using testsupport::FilesBelow;
using testsupport::ManualClock;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The keys and values of an INI section.
inline std::map<std::string, std::string> Section(const std::filesystem::path& ini,
                                                  const std::string& section) {
    std::map<std::string, std::string> values;
    JexIniFile(ini.string()).ReadSection(section, values);
    return values;
}

// A logger that writes at once, with no date or time in its stamps.
template <class Logger>
void PlainImmediate(Logger& log) {
    log.SetLogCache(false);
    log.SetLogDate(false);
    log.SetLogTime(false);
}

// A one-line log file last written on the day of March 2024 given, at local noon.
inline void MakeMarchLogFile(const std::filesystem::path& path, int day) {
    WriteBytes(path, "line\r\n");
    ASSERT_TRUE(testsupport::SetLocalWriteTime(path, 2024, 3, day, 12)) << path;
}

// A logger deletes an old file (seven days old or more) only once DeleteOutofDateFiles is on
// and OutofDateDays is above 0; purge runs its purge of the file's folder.
template <class Logger>
void ExpectPurgedOnlyWhenAsked(Logger& log, const std::function<void()>& purge,
                               const std::filesystem::path& old) {
    purge();
    EXPECT_TRUE(std::filesystem::exists(old)) << "purged while switched off";
    log.SetDeleteOutofDateFiles(true);
    log.SetOutofDateDays(0);
    purge();
    EXPECT_TRUE(std::filesystem::exists(old)) << "purged with no age";
    log.SetOutofDateDays(7);
    purge();
    EXPECT_FALSE(std::filesystem::exists(old));
}

// What a record of the external log viewer says besides the program's path.
struct ViewerRecord {
    std::string logName;
    int level;
    std::string text;
};

// The viewer receives the records expected, in their order, each within 5 s and each naming
// program.
inline void ExpectViewerRecords(platform::LogViewerReceiver& viewer, const std::string& program,
                                const std::vector<ViewerRecord>& expected) {
    for (const ViewerRecord& e : expected) {
        std::vector<unsigned char> record;
        ASSERT_TRUE(viewer.Receive(record, 5000)) << e.text;
        ASSERT_GE(record.size(), 132u);
        const char* bytes = reinterpret_cast<const char*>(record.data());
        EXPECT_EQ(std::string(bytes, strnlen(bytes, 100)), program);
        EXPECT_EQ(std::string(bytes + 100, strnlen(bytes + 100, 30)), e.logName);
        EXPECT_EQ(record[130], e.level);
        EXPECT_EQ(std::string(bytes + 131), e.text);
    }
}

// The lines of concurrent writers, "T<t> <i>" for writer t's i-th text: each writer's come
// complete and in its order.
inline void ExpectEveryWritersLinesInOrder(const std::vector<std::string>& lines, int threads,
                                           int perThread) {
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    std::vector<int> next(static_cast<size_t>(threads), 0);
    for (const std::string& line : lines) {
        const int t = line.size() > 1 ? line[1] - '0' : -1;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        int& expected = next[static_cast<size_t>(t)];
        ASSERT_EQ(line, "T" + std::to_string(t) + " " + std::to_string(expected)) << "out of order";
        ++expected;
    }
}

// How often each text was given: a line counts once, a repeat summary (the text, opening, the
// count, "]") counts its number.
inline std::map<std::string, long> RepeatTotals(const std::vector<std::string>& lines,
                                                const std::string& opening) {
    std::map<std::string, long> totals;
    for (const std::string& line : lines) {
        const size_t repeat = line.find(opening);
        if (repeat == std::string::npos) {
            ++totals[line];
        } else {
            totals[line.substr(0, repeat)] += std::stol(line.substr(repeat + opening.size()));
        }
    }
    return totals;
}

} // namespace logtest
