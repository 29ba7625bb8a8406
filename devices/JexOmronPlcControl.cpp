/*
 * Sends a log line to the SetLog function, or otherwise to DebugCenterLog.
 */
#include "devices/JexOmronPlcControl.h"

#include "transport/MmfJexDebugCenterLogger.h"

void JexOmronPlcControl::Log(const std::string& logName, const std::string& text, int level) const {
    if (log_)
        log_(logName, text, level);
    else
        DebugCenterLog(logName, text, level);
}
