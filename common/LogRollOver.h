#pragma once
// The roll-over rule that a logger applies before it writes a line: keep the current file, trim
// it from the top (atNone with a size limit), or form a new name. Dated kinds move the period
// start here. Shared by the file logger and the memo logger.
#include "common/JexDateTime.h"
#include "common/LogNameAppendType.h"

#include <cstdint>

class LogRollOver {
public:
    enum class Action { Keep, Trim, Roll };

    struct Input {
        TLogNameAppendType appendType = atNone;
        int64_t sizeLimit = 0;      // 0 = no limit
        int64_t lineLength = 0;     // bytes of the line about to be written
        int64_t sizeCounter = 0;    // bytes the current file is taken to hold
        int64_t periodMinutes = 60; // atFixedPeriodTime
    };

    // The size rule: a limit is set and the line would bring the file to it or beyond.
    static bool SizeReached(const Input& input);

    // Decides for a line of the given time. atFixedTime begins a new file 24 hours after the
    // period start (the start keeps its time of day); atFixedPeriodTime after the period (the
    // start takes the line's hour, keeping its minute); atByMonth and atByDay when full, or in a
    // new month or day (the start becomes the line's time). atFixedTime and atFixedPeriodTime
    // ignore the size limit.
    static Action Decide(const Input& input, const JexDateTime& lineTime, JexDateTime& periodStart);
};
