#pragma once
// The kit of the logger tests: the shared file and clock helpers, settings sections, the
// loggers' plain immediate form, and totals of texts that the repeat filter summarised.
#include "common/JexIniFile.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

#include <filesystem>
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
