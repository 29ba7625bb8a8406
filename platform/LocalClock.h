#pragma once
// The local wall clock as the eight 16-bit fields of a system time, and the conversion of a
// file's time stamp to those fields. Tests replace the clock with a function of their own.
#include <cstdint>
#include <ctime>

namespace platform {

// Eight 16-bit fields in a fixed order, as the date and time code and the log stamps read them;
// wDayOfWeek is 0 for Sunday.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};
static_assert(sizeof(SystemTime) == 16);

// The current local date and time (realtime clock, local time zone), or the test source's value.
SystemTime GetLocalTime();

// Test hook: a non-null source replaces the realtime clock for every thread; null restores it.
using LocalTimeSource = SystemTime (*)();
void SetLocalTimeSource(LocalTimeSource source);

// A file time stamp (seconds and nanoseconds since the epoch, as stat reports it) split into
// fields without any time-zone change: the fields are those of UTC.
SystemTime FileTimeToSystemTime(const timespec& fileTime);
SystemTime FileTimeToSystemTime(time_t fileTime);
// The same time stamp converted to local time first, as a file's age is judged.
SystemTime FileTimeToLocalSystemTime(const timespec& fileTime);

} // namespace platform
