#pragma once
// The naming and roll-over rule of a log file, and the one-byte level type of the loggers.
// Shared by the file logger and the memo logger.
#include <cstdint>

// How a logger names its files and when it begins a new one.
enum TLogNameAppendType : uint8_t {
    atNone = 0,            // the base name itself; a full file is trimmed from the top
    atDateTime = 1,        // date and time of the moment the name is formed; new file when full
    atFixedTime = 2,       // date and time of the period start; new file every 24 hours
    atFixedPeriodTime = 3, // date and time of the period start; new file every period
    atByMonth = 4,         // year and month, numbered when a size limit is set
    atByDay = 5,           // year, month and day, numbered when a size limit is set
};

// A log level as a one-byte number; a line is written when 1 <= level <= the logger's LogLevel.
enum JexFileLogLevel : int8_t {
    jflNone = 0,
    jflLevel1 = 1,
    jflLevel2 = 2,
    jflLevel3 = 3,
    jflLevel4 = 4,
    jflLevel5 = 5,
    jflLevel6 = 6,
    jflLevel7 = 7,
    jflLevel8 = 8,
    jflLevel9 = 9,
};
