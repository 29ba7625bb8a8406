/*
 * Tests JexDateTime, a 16-byte trivially copyable value of 16-bit date and time fields that also
 * carries a weekday, together with its free calendar functions. Shared case tables feed
 * ExpectTextForms and ExpectParsing, which run once under the default locale and again under a
 * German locale, showing that neither formatting nor parsing depends on the user locale. The other
 * tests cover comparison order, leap years and month lengths, day and second of year, weekdays,
 * and distances checked day by day against gmtime_r over two centuries. Validation error codes are
 * covered too, as is Now, first with an injected clock and then with the real local clock under a
 * fixed TZ.
 */
#include "common/JexDateTime.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/LocalClock.h"
#include "tests/support/TestSupport.h"

namespace {

// The setters keep only the low 16 bits, so out-of-range arguments give the wrapped values that
// some cases rely on.
JexDateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    JexDateTime v;
    v.SetYear(y);
    v.SetMonth(mo);
    v.SetDay(d);
    v.SetHour(h);
    v.SetMinute(mi);
    v.SetSecond(s);
    v.SetMilliseconds(ms);
    return v;
}

// Prints every field as an unpadded decimal, so 2024/01/05 09:07:03.045 reads as "2024-1-5
// 9:7:3.45", and failures name the exact fields.
std::string Fields(const JexDateTime& v) {
    return std::to_string(v.GetYear()) + "-" + std::to_string(v.GetMonth()) + "-" +
           std::to_string(v.GetDay()) + " " + std::to_string(v.GetHour()) + ":" +
           std::to_string(v.GetMinute()) + ":" + std::to_string(v.GetSecond()) + "." +
           std::to_string(v.GetMilliseconds());
}

// One value with its five expected texts: the date zero-padded with '/', the time with ':', and
// milliseconds in three digits after '.'.
struct TextCase {
    JexDateTime value;
    const char* date;
    const char* time;
    const char* timeMs;
    const char* dateTime;
    const char* dateTimeMs;
};

// Built once as a function-local static and shared by the formatting and parsing checks.
const std::vector<TextCase>& TextCases() {
    static const std::vector<TextCase> cases = {
        {Make(2024, 1, 5, 9, 7, 3, 45), "2024/01/05", "09:07:03", "09:07:03.045",
         "2024/01/05 09:07:03", "2024/01/05 09:07:03.045"},
        {JexDateTime(), "0000/00/00", "00:00:00", "00:00:00.000", "0000/00/00 00:00:00",
         "0000/00/00 00:00:00.000"},
        {Make(1999, 12, 31, 23, 59, 59, 999), "1999/12/31", "23:59:59", "23:59:59.999",
         "1999/12/31 23:59:59", "1999/12/31 23:59:59.999"},
        // Unchecked fields print wider than their width.
        {Make(65535, 100, 255, 1000, 60, 61, 65535), "65535/100/255", "1000:60:61",
         "1000:60:61.65535", "65535/100/255 1000:60:61", "65535/100/255 1000:60:61.65535"},
    };
    return cases;
}

void ExpectTextForms() {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.dateTimeMs);
        EXPECT_EQ(c.value.GetDateText(), c.date);
        EXPECT_EQ(c.value.GetTimeText(), c.time);
        EXPECT_EQ(c.value.GetTimeTextMs(), c.timeMs);
        EXPECT_EQ(c.value.GetDateTimeText(), c.dateTime);
        EXPECT_EQ(c.value.GetDateTimeTextMs(), c.dateTimeMs);
    }
}

struct ParseCase {
    const char* text;
    const char* fields;
};

// Parsing reads space-separated words. A word with '/' sets year, month and day in order, and one
// with ':' sets hour, minute, second and milliseconds. A later word of the same kind overrides an
// earlier one, and missing fields stay 0. A tab does not split words, so in "2024/01/05\t09:07:03"
// the time belongs to the date word and is lost.
const std::vector<ParseCase>& ParseCases() {
    static const std::vector<ParseCase> cases = {
        {"2024/01/05 09:07:03.045", "2024-1-5 9:7:3.45"},
        {"2024/1/5", "2024-1-5 0:0:0.0"},
        {"12:30", "0-0-0 12:30:0.0"},
        {"09:07:03.045", "0-0-0 9:7:3.45"},
        {"2024/01/05  09:07:03", "2024-1-5 9:7:3.0"},
        {"10:00:00.5", "0-0-0 10:0:0.5"},
        {"10:00:00.12345", "0-0-0 10:0:0.123"},
        {"10:00:00.", "0-0-0 10:0:0.0"},
        {"2024/01", "2024-1-0 0:0:0.0"},
        {"2024/01/05/07", "2024-1-5 0:0:0.0"},
        {"2023/02/03 2024/01/05 08:00 09:07", "2024-1-5 9:7:0.0"},
        {"abc", "0-0-0 0:0:0.0"},
        {"", "0-0-0 0:0:0.0"},
        {"x2024/05/06", "0-5-6 0:0:0.0"},
        {"12abc/+3/-1 7x:\t8:9", "12-3-65535 7:8:9.0"},
        {"99999/1/1", "34463-1-1 0:0:0.0"},
        {"1000:60:61.65535", "0-0-0 1000:60:61.655"},
        {"2024/01/05\t09:07:03", "2024-1-5 0:0:0.0"},
    };
    return cases;
}

void ExpectParsing() {
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.text);
        // Each number is read from its leading digits after an optional sign and stored in 16
        // bits: "12abc" gives 12, 99999 gives 34463 and -1 gives 65535. For milliseconds only the
        // first three digits count, as a plain number, so ".5" gives 5 and ".12345" gives 123.
        EXPECT_EQ(Fields(JexDateTime(std::string(c.text))), c.fields);
    }
    // The longest form reads back to the same value (three millisecond digits are read).
    for (const TextCase& c : TextCases()) {
        // Values with milliseconds over 999 are skipped, because only three digits are read back:
        // 65535 would return as 655.
        if (c.value.GetMilliseconds() > 999) continue;
        EXPECT_TRUE(JexDateTime(std::string(c.dateTimeMs)) == c.value) << c.dateTimeMs;
    }
}

} // namespace

TEST(JexDateTime, IsASixteenByteValueWithZeroFieldsWhenEmpty) {
    // The size and copyability are pinned at compile time, so any layout change breaks the build
    // rather than a test.
    static_assert(sizeof(JexDateTime) == 16);
    static_assert(std::is_trivially_copyable_v<JexDateTime>);
    EXPECT_EQ(Fields(JexDateTime()), "0-0-0 0:0:0.0");
    JexDateTime v = Make(2024, 2, 29, 23, 59, 58, 7);
    JexDateTime copy(v);
    EXPECT_EQ(Fields(copy), "2024-2-29 23:59:58.7");
    v.SetYear(0x12345); // low 16 bits only
    EXPECT_EQ(v.GetYear(), 0x2345);
    // A negative day wraps the same way, -1 becoming 65535.
    v.SetDay(-1);
    EXPECT_EQ(v.GetDay(), 65535);
    int y, mo, d, h, mi, s, ms;
    // DecodeDate and DecodeTime hand the fields back through the int references.
    DecodeDate(copy, y, mo, d);
    DecodeTime(copy, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
              (std::vector<int>{2024, 2, 29, 23, 59, 58, 7}));
}

TEST(JexDateTime, TextForms) { ExpectTextForms(); }

TEST(JexDateTime, ParsesItsOwnTextForms) { ExpectParsing(); }

TEST(JexDateTime, TextFormsAndParsingIgnoreTheUserLocale) {
    // Both checks are repeated while the German locale is active, and the test skips if that
    // locale is not installed.
    testsupport::ScopedGermanLocale german;
    if (!german.Active()) GTEST_SKIP() << "German locale not installed";
    ExpectTextForms();
    ExpectParsing();
}

// Fields are compared from year down to milliseconds, and the first difference decides: a later
// year wins even against the last millisecond of the year before.
TEST(JexDateTime, ComparisonUsesSevenFieldsInOrder) {
    struct Case {
        JexDateTime a, b;
        bool greater, equal;
    };
    const std::vector<Case> cases = {
        {Make(2024, 1, 1), Make(2023, 12, 31, 23, 59, 59, 999), true, false},
        {Make(2024, 2, 1), Make(2024, 1, 31), true, false},
        {Make(2024, 1, 2), Make(2024, 1, 1, 23), true, false},
        {Make(2024, 1, 1, 1), Make(2024, 1, 1, 0, 59), true, false},
        {Make(2024, 1, 1, 0, 1), Make(2024, 1, 1, 0, 0, 59), true, false},
        {Make(2024, 1, 1, 0, 0, 1), Make(2024, 1, 1, 0, 0, 0, 999), true, false},
        {Make(2024, 1, 1, 0, 0, 0, 1), Make(2024, 1, 1), true, false},
        {Make(2024, 1, 1), Make(2024, 1, 1, 0, 0, 0, 1), false, false},
        {Make(2024, 1, 1, 5, 6, 7, 8), Make(2024, 1, 1, 5, 6, 7, 8), false, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].a > cases[i].b, cases[i].greater);
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
    }
    // The weekday is carried but never compared.
    platform::SystemTime monday{2024, 1, 1, 1, 12, 0, 0, 0};
    platform::SystemTime friday = monday;
    friday.wDayOfWeek = 5;
    EXPECT_FALSE(JexDateTime(monday) > JexDateTime(friday));
    EXPECT_FALSE(JexDateTime(friday) > JexDateTime(monday));
    EXPECT_TRUE(JexDateTime(monday) == JexDateTime(friday));
}

TEST(JexDateTime, CalendarTables) {
    // Years divisible by 400 are leap years, year 0 included, while other century years are not.
    for (auto [year, leap] : std::vector<std::pair<unsigned, bool>>{
             {2000, true}, {2024, true}, {1900, false}, {2023, false}, {2100, false}, {0, true}}) {
        EXPECT_EQ(IsLeapYear(year), leap) << year;
        EXPECT_EQ(DaysInYear(static_cast<int>(year)), leap ? 366 : 365) << year;
    }
    struct MonthCase {
        int year, month, days;
    };
    // Months outside 1 to 12 have 0 days, whatever the year.
    for (const MonthCase& c : std::vector<MonthCase>{{2024, 2, 29},
                                                      {2023, 2, 28},
                                                      {2023, 1, 31},
                                                      {2023, 4, 30},
                                                      {2023, 12, 31},
                                                      {2023, 0, 0},
                                                      {2023, 13, 0},
                                                      {2023, -1, 0},
                                                      {2023, 65535, 0}})
        EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "/" << c.month;

    struct DayCase {
        JexDateTime value;
        int dayOfYear, secondOfYear;
    };
    // DayOfYear counts the day itself, so January 1 is 1. SecondOfYear counts from the start of
    // January 1: 2024/03/01 01:02:03 is 31 + 29 = 60 days plus 3600 + 120 + 3 = 3723 seconds.
    for (const DayCase& c : std::vector<DayCase>{
             {Make(2024, 1, 1, 0, 0, 1), 1, 1},
             {Make(2024, 12, 31), 366, 365 * 86400},
             {Make(2023, 12, 31, 23, 59, 59), 365, 365 * 86400 - 1},
             {Make(2024, 3, 1, 1, 2, 3), 61, 60 * 86400 + 3723},
             // Months outside the table: only months that exist are counted before it.
             {Make(2024, 13, 1), 367, 366 * 86400},
             {Make(2023, 65535, 2), 367, 366 * 86400},
             {Make(2024, 0, 5), 5, 4 * 86400}})
        EXPECT_EQ(std::make_pair(DayOfYear(c.value), SecondOfYear(c.value)),
                  std::make_pair(c.dayOfYear, c.secondOfYear))
            << Fields(c.value);

    struct WeekCase {
        int year, month, day, weekday;
    };
    // Weekdays run from 0 for Sunday, as 2023/03/05 gives 0 and 1970/01/01 gives 4.
    for (const WeekCase& c : std::vector<WeekCase>{{2024, 1, 1, 1},
                                                    {2000, 2, 29, 2},
                                                    {1970, 1, 1, 4},
                                                    {2024, 12, 31, 2},
                                                    {2023, 3, 5, 0}})
        EXPECT_EQ(DayOfWeek(c.year, c.month, c.day), c.weekday)
            << c.year << "/" << c.month << "/" << c.day;
    // Out-of-range arguments still give a weekday 0 to 6.
    for (int year : {0, -1, -5, -400, -2147483647 - 1, 2147483647})
        for (int month : {-12, 1, 2, 3, 12, 2147483647})
            for (int day : {-2147483647 - 1, -1, 0, 1, 2147483647}) {
                int weekday = DayOfWeek(year, month, day);
                EXPECT_TRUE(weekday >= 0 && weekday <= 6) << year << "/" << month << "/" << day;
            }
}

TEST(JexDateTime, CalendarMatchesTheSystemCalendarFor200Years) {
    const JexDateTime epoch = Make(1970, 1, 1);
    // Checks noon of every day against gmtime_r. Because of noon, the second distance to the epoch
    // midnight is |t| minus 43200 for days before 1970 and t plus 43200 from 1970 on.
    for (time_t t = -2145916800; t < 4102444800; t += 86400) { // 1902-01-01 to 2099-12-31
        tm u{};
        gmtime_r(&t, &u);
        JexDateTime day = Make(u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, 12);
        ASSERT_EQ(DayOfWeek(day.GetYear(), day.GetMonth(), day.GetDay()), u.tm_wday)
            << Fields(day);
        ASSERT_EQ(DayOfYear(day), u.tm_yday + 1) << Fields(day);
        // DaysBetween counts calendar dates crossed and ignores the time of day, so noon still
        // gives the whole |t| / 86400.
        int days = static_cast<int>((t < 0 ? -t : t) / 86400);
        ASSERT_EQ(DaysBetween(day, epoch), days) << Fields(day);
        ASSERT_EQ(DaysBetween(epoch, day), days) << Fields(day);
        ASSERT_EQ(SecondsBetween(day, epoch), static_cast<uint64_t>(t < 0 ? -t - 43200 : t + 43200))
            << Fields(day);
    }
}

TEST(JexDateTime, DistancesInDaysAndSeconds) {
    struct Case {
        JexDateTime a, b;
        int days;
        uint64_t seconds;
    };
    // Both distances are symmetric. DaysBetween counts dates, so 23:59 to 00:01 of the next day is
    // 1 day but 120 seconds, and SecondsBetween drops milliseconds, so .001 and .999 of the same
    // second are 0 apart.
    const std::vector<Case> cases = {
        {Make(2023, 12, 31, 23, 59), Make(2024, 1, 1, 0, 1), 1, 120},
        {Make(2024, 5, 5, 1), Make(2024, 5, 5, 23, 30), 0, 81000},
        {Make(2023, 3, 1), Make(2025, 3, 1), 731, 731ull * 86400},
        {Make(2023, 12, 31, 23, 59, 59), Make(2024, 1, 1, 0, 0, 1), 1, 2},
        {Make(2024, 1, 1, 0, 0, 0, 1), Make(2024, 1, 1, 0, 0, 0, 999), 0, 0},
        {Make(2024, 6, 1), Make(2024, 6, 1), 0, 0},
        {Make(1, 1, 1), Make(9999, 12, 31, 23, 59, 59), 3652058, 3652059ull * 86400 - 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(DaysBetween(c.a, c.b), c.days);
        EXPECT_EQ(DaysBetween(c.b, c.a), c.days);
        EXPECT_EQ(SecondsBetween(c.a, c.b), c.seconds);
        EXPECT_EQ(SecondsBetween(c.b, c.a), c.seconds);
    }
}

TEST(JexDateTime, ValidateAndEncode) {
    struct Case {
        int y, mo, d, h, mi, s, ms, error;
    };
    // Errors -1 to -7 name the first bad field, in the order year, month, day, hour, minute,
    // second and milliseconds, so the all-bad case reports -1. Year 0 is valid, while day 0 and
    // the 29th of February in a common year are not.
    const std::vector<Case> cases = {
        {2024, 2, 29, 0, 0, 0, 0, 0},   {2023, 2, 29, 0, 0, 0, 0, -3},
        {2024, 1, 1, 24, 0, 0, 0, -4},  {-1, 13, 0, 24, 60, 60, 1000, -1},
        {0, 1, 1, 0, 0, 0, 0, 0},       {2024, 0, 1, 0, 0, 0, 0, -2},
        {2024, 13, 1, 0, 0, 0, 0, -2},  {2024, 4, 31, 0, 0, 0, 0, -3},
        {2024, 4, 0, 0, 0, 0, 0, -3},   {2024, 4, 30, -1, 0, 0, 0, -4},
        {2024, 4, 30, 23, 60, 0, 0, -5}, {2024, 4, 30, 23, -1, 0, 0, -5},
        {2024, 4, 30, 23, 59, 60, 0, -6}, {2024, 4, 30, 23, 59, 59, 1000, -7},
        {2024, 4, 30, 23, 59, 59, -1, -7}, {2024, 12, 31, 23, 59, 59, 999, 0},
    };
    for (const Case& c : cases) {
        std::string name = Fields(Make(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
        // The preset 12345 shows that the error is always written, with 0 on success.
        int error = 12345;
        EXPECT_EQ(ValidateDateTime(error, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.error == 0)
            << name;
        EXPECT_EQ(error, c.error) << name;
        JexDateTime encoded = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        // EncodeDateTime returns the fields for valid input and an all-zero value otherwise.
        EXPECT_EQ(Fields(encoded), c.error == 0 ? name : Fields(JexDateTime())) << name;
    }
}

namespace {
// The third field is the weekday, so the day is 18, as the expected text below shows.
platform::SystemTime FixedLocalTime() { return platform::SystemTime{2031, 7, 4, 18, 22, 5, 9, 321}; }
} // namespace

TEST(JexDateTime, NowFollowsTheInjectedClockAndOtherwiseTheLocalClock) {
    // The injected source replaces the local clock until it is reset to nullptr, which must happen
    // before the real-clock checks.
    platform::SetLocalTimeSource(&FixedLocalTime);
    EXPECT_EQ(Now().GetDateTimeTextMs(), "2031/07/18 22:05:09.321");
    platform::SetLocalTimeSource(nullptr);

    // The real clock gives local time: the fields name a moment between two readings of time().
    const char* oldTz = std::getenv("TZ");
    std::string savedTz = oldTz ? oldTz : "";
    // "JST-9" is a POSIX TZ string for a fixed offset of nine hours ahead of UTC with no daylight
    // saving, which makes the timegm comparison below exact.
    setenv("TZ", "JST-9", 1);
    tzset();
    time_t before = time(nullptr);
    JexDateTime now = Now();
    time_t after = time(nullptr);
    tm fields{};
    fields.tm_year = now.GetYear() - 1900;
    fields.tm_mon = now.GetMonth() - 1;
    fields.tm_mday = now.GetDay();
    fields.tm_hour = now.GetHour();
    fields.tm_min = now.GetMinute();
    fields.tm_sec = now.GetSecond();
    // A value of -1 lets mktime work out whether daylight saving applies.
    fields.tm_isdst = -1;
    time_t moment = mktime(&fields);
    // One second of slack: time() may read a coarser clock than the one Now() reads.
    EXPECT_GE(moment, before - 1);
    EXPECT_LE(moment, after + 1);
    // Shows that Now() fills in local fields, nine hours ahead of UTC, not UTC ones.
    EXPECT_EQ(moment, timegm(&fields) - 9 * 3600);
    EXPECT_LE(now.GetMilliseconds(), 999);

    // A file time is split without a time-zone change.
    JexDateTime fileTime(timespec{1704445623, 45999999});
    EXPECT_EQ(fileTime.GetDateTimeTextMs(), "2024/01/05 09:07:03.045");
    // The file time 0 falls on weekday 4.
    EXPECT_EQ(platform::FileTimeToSystemTime(time_t{0}).wDayOfWeek, 4);
    EXPECT_EQ(JexDateTime(timespec{0, 0}).GetDateTimeTextMs(), "1970/01/01 00:00:00.000");

    // Restores the caller's TZ, or removes it if none was set, and tzset makes the change take
    // effect.
    if (oldTz) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
