#pragma once
// Deletes a logger's out-of-date files. Only files named as the logger names its own (base,
// optionally one or two groups of link and digits, extension) are judged, in the base name's
// folder and in the date folders the logger's settings make below it (four digits for the year,
// two for the month and for the day); date folders left empty are removed. Symbolic links are
// never followed nor deleted, and without a base name nothing is touched. The file the logger
// has open is in use and is left: deleted, it would take every later line with it. Shared by
// the file logger and the memo logger.
#include "common/JexDateTime.h"
#include "common/LogFileHandle.h"
#include "common/LogFileNamer.h"

#include <optional>
#include <string>

class LogFilePurger {
public:
    struct Settings {
        std::string folder;       // the base name's folder, ending in a separator; empty: working folder
        LogFileNamer::Parts name; // the base name taken apart: base and extension are used
        std::string linkString = "_"; // the (cleaned) link text
        bool dirByYear = false;
        bool dirByMonth = false;
        bool dirByDay = false;
        int outofDateDays = 7;    // 0 or less: nothing is deleted
        std::optional<LogFileHandle::Identity> inUse; // the file the logger has open
    };

    // Deletes every own file whose last write, in local time, lies before now and at least
    // outofDateDays calendar days back (time of day ignored).
    static void Purge(const Settings& settings, const JexDateTime& now);
};
