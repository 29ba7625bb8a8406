// The local clock as the programs read it.
#include "platform/LocalClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The hour of the day now, offsetSeconds east of UTC.
int HourAt(long offsetSeconds) {
    const time_t moment = time(nullptr) + offsetSeconds;
    tm fields{};
    gmtime_r(&moment, &fields);
    return fields.tm_hour;
}

// A zone changed while a program runs (the machine's zone set anew) shows in its local time within
// about a second, as the system's local time follows such a change at once; the zone read at the
// first look must not stay for the life of the process.
TEST(LocalClock, AZoneChangedWhileTheProgramRunsShowsWithinASecond) {
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    EXPECT_TRUE(testsupport::WaitUntil([] { return platform::GetLocalTime().wHour == HourAt(0); },
                                       std::chrono::seconds(3)));
    setenv("TZ", "XST-5", 1); // five hours east of UTC
    EXPECT_TRUE(testsupport::WaitUntil([] { return platform::GetLocalTime().wHour == HourAt(5 * 3600); },
                                       std::chrono::seconds(3)));
    EXPECT_TRUE(testsupport::WaitUntil(
        [] { return platform::FileTimeToLocalSystemTime(timespec{0, 0}).wHour == 5; }, std::chrono::seconds(3)));
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
