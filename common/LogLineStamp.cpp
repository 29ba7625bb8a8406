/*
 * Chooses the stamp by the settings: milliseconds count only with the time, and the date alone
 * never carries them.
 */
#include "common/LogLineStamp.h"

std::string LogLineStamp(const JexDateTime& time, bool logDate, bool logTime, bool logMSecs) {
    if (logDate && logTime) return (logMSecs ? time.GetDateTimeTextMs() : time.GetDateTimeText()) + "  ";
    if (logTime) return (logMSecs ? time.GetTimeTextMs() : time.GetTimeText()) + "  ";
    if (logDate) return time.GetDateText() + "  ";
    return std::string();
}
