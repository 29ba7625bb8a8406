/*
 * Stores, formats and reads date-time fields, and does calendar arithmetic on them. Text forms are
 * built digit by digit with AppendNumber, and the string constructor reads the same slash and
 * colon forms back into the fields. Day and second counts both rest on DayOfYear. A difference
 * across years adds the rest of the earlier year, every whole year between and the elapsed part of
 * the later year. Fields are used as stored, never checked, which is why second counts are summed
 * in 64 bits.
 */
#include "common/JexDateTime.h"

#include <vector>

#include "common/StringUtils.h"

namespace {

// Days of each month from January to December in a common year; DaysInMonth gives 29 for February
// in leap years instead.
const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The 16-bit field read from parts[index]; 0 when there is no such part.
uint16_t Field(const std::vector<std::string>& parts, size_t index) {
    // Each part goes through AtoL and is cut to its low 16 bits; "2024/1" gives day 0, because
    // there is no third part.
    return static_cast<uint16_t>(index < parts.size() ? AtoL(parts[index]) : 0);
}

// Decimal digits of value, zero-padded on the left to at least width characters.
void AppendNumber(std::string& out, int value, int width) {
    char digits[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(value);
    // Digits are collected lowest first and emitted in reverse after the padding.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    // Width is only a minimum: 7 with width 2 is written "07", while 2024 with width 2 stays
    // "2024".
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

void AppendDate(std::string& out, const JexDateTime& v) {
    AppendNumber(out, v.GetYear(), 4);
    out += '/';
    AppendNumber(out, v.GetMonth(), 2);
    out += '/';
    AppendNumber(out, v.GetDay(), 2);
}

void AppendTime(std::string& out, const JexDateTime& v) {
    AppendNumber(out, v.GetHour(), 2);
    out += ':';
    AppendNumber(out, v.GetMinute(), 2);
    out += ':';
    AppendNumber(out, v.GetSecond(), 2);
}

void AppendMilliseconds(std::string& out, const JexDateTime& v) {
    out += '.';
    AppendNumber(out, v.GetMilliseconds(), 3);
}

// The second of the year in 64 bits, so that unchecked fields cannot overflow.
int64_t SecondOfYear64(const JexDateTime& v) {
    return (static_cast<int64_t>(DayOfYear(v)) - 1) * 86400 + int64_t{v.GetHour()} * 3600 +
           int64_t{v.GetMinute()} * 60 + v.GetSecond();
}

} // namespace

JexDateTime::JexDateTime(const platform::SystemTime& systemTime) : m_Time(systemTime) {}

JexDateTime::JexDateTime(const timespec& fileTime)
    : m_Time(platform::FileTimeToSystemTime(fileTime)) {}

// Pieces split at blanks are told apart by their separator: one with '/' sets the date, one with
// ':' sets the time, and any other is skipped. A later piece of the same kind overwrites the
// fields of an earlier one.
JexDateTime::JexDateTime(const std::string& text) {
    std::vector<std::string> pieces;
    SplitToVector(text, " ", pieces, false);
    for (const std::string& piece : pieces) {
        std::vector<std::string> parts;
        if (piece.find('/') != std::string::npos) {
            SplitToVector(piece, "/", parts, false);
            m_Time.wYear = Field(parts, 0);
            m_Time.wMonth = Field(parts, 1);
            m_Time.wDay = Field(parts, 2);
        } else if (piece.find(':') != std::string::npos) {
            std::string clock = piece;
            int millisecond = 0;
            size_t dot = clock.find('.');
            if (dot != std::string::npos) {
                // Only the first three characters after the dot are read, so ".0456" gives the
                // same as ".045". The fraction is cut off before the clock is split, so it never
                // enters the seconds.
                millisecond = AtoL(clock.substr(dot + 1, 3));
                clock.erase(dot);
            }
            SplitToVector(clock, ":", parts, false);
            m_Time.wHour = Field(parts, 0);
            m_Time.wMinute = Field(parts, 1);
            m_Time.wSecond = Field(parts, 2);
            m_Time.wMilliseconds = static_cast<uint16_t>(millisecond);
        }
    }
}

// The first field that differs, from year down to millisecond, decides: 2024/01/01 is greater than
// 2023/12/31 although its month and day are smaller.
bool JexDateTime::operator>(const JexDateTime& other) const {
    const platform::SystemTime& a = m_Time;
    const platform::SystemTime& b = other.m_Time;
    if (a.wYear != b.wYear) return a.wYear > b.wYear;
    if (a.wMonth != b.wMonth) return a.wMonth > b.wMonth;
    if (a.wDay != b.wDay) return a.wDay > b.wDay;
    if (a.wHour != b.wHour) return a.wHour > b.wHour;
    if (a.wMinute != b.wMinute) return a.wMinute > b.wMinute;
    if (a.wSecond != b.wSecond) return a.wSecond > b.wSecond;
    return a.wMilliseconds > b.wMilliseconds;
}

bool JexDateTime::operator==(const JexDateTime& other) const {
    const platform::SystemTime& a = m_Time;
    const platform::SystemTime& b = other.m_Time;
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

std::string JexDateTime::GetDateText() const {
    std::string out;
    AppendDate(out, *this);
    return out;
}

std::string JexDateTime::GetTimeText() const {
    std::string out;
    AppendTime(out, *this);
    return out;
}

std::string JexDateTime::GetTimeTextMs() const {
    std::string out;
    AppendTime(out, *this);
    AppendMilliseconds(out, *this);
    return out;
}

std::string JexDateTime::GetDateTimeText() const {
    std::string out;
    AppendDate(out, *this);
    out += ' ';
    AppendTime(out, *this);
    return out;
}

std::string JexDateTime::GetDateTimeTextMs() const {
    std::string out;
    AppendDate(out, *this);
    out += ' ';
    AppendTime(out, *this);
    AppendMilliseconds(out, *this);
    return out;
}

JexDateTime Now() { return JexDateTime(platform::GetLocalTime()); }

void DecodeDate(const JexDateTime& value, int& year, int& month, int& day) {
    year = value.GetYear();
    month = value.GetMonth();
    day = value.GetDay();
}

void DecodeTime(const JexDateTime& value, int& hour, int& minute, int& second, int& millisecond) {
    hour = value.GetHour();
    minute = value.GetMinute();
    second = value.GetSecond();
    millisecond = value.GetMilliseconds();
}

bool ValidateDateTime(int& error, int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
    // Error is reset first, so a success always leaves 0. The day test relies on the month test
    // before it: for month 13 and day 40, the result is -2.
    error = 0;
    if (year < 0) error = -1;
    else if (month < 1 || month > 12) error = -2;
    else if (day < 1 || day > DaysInMonth(year, month)) error = -3;
    else if (hour < 0 || hour > 23) error = -4;
    else if (minute < 0 || minute > 59) error = -5;
    else if (second < 0 || second > 59) error = -6;
    else if (millisecond < 0 || millisecond > 999) error = -7;
    return error == 0;
}

JexDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
    JexDateTime value;
    int error = 0;
    // The error code is dropped; a refusal shows only as the default-constructed value.
    if (!ValidateDateTime(error, year, month, day, hour, minute, second, millisecond)) return value;
    value.SetYear(year);
    value.SetMonth(month);
    value.SetDay(day);
    value.SetHour(hour);
    value.SetMinute(minute);
    value.SetSecond(second);
    value.SetMilliseconds(millisecond);
    return value;
}

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInYear(int year) { return IsLeapYear(static_cast<unsigned>(year)) ? 366 : 365; }

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear(static_cast<unsigned>(year))) return 29;
    return kDaysInMonth[month - 1];
}

// The day plus the lengths of the months before it: 2024/03/01 gives 1 + 31 + 29 = 61.
int DayOfYear(const JexDateTime& value) {
    int days = value.GetDay();
    int monthsBefore = value.GetMonth() - 1;
    if (monthsBefore > 12) monthsBefore = 12;
    for (int month = 1; month <= monthsBefore; ++month) days += DaysInMonth(value.GetYear(), month);
    return days;
}

// Narrows the 64-bit count to int; for valid fields the largest value, 365 × 86400 + 86399 =
// 31,622,399 at 31 December 23:59:59 of a leap year, fits.
int SecondOfYear(const JexDateTime& value) { return static_cast<int>(SecondOfYear64(value)); }

// Values of the same day but different times give 0 here. Across years, 2023/12/31 to 2024/01/01
// gives 365 − 365 + 1 = 1.
int DaysBetween(const JexDateTime& a, const JexDateTime& b) {
    if (a == b) return 0;
    const JexDateTime& later = a > b ? a : b;
    const JexDateTime& earlier = a > b ? b : a;
    int years = later.GetYear() - earlier.GetYear();
    if (years == 0) return DayOfYear(later) - DayOfYear(earlier);
    int days = DaysInYear(earlier.GetYear()) - DayOfYear(earlier) + DayOfYear(later);
    for (int year = earlier.GetYear() + 1; year < later.GetYear(); ++year) days += DaysInYear(year);
    return days;
}

uint64_t SecondsBetween(const JexDateTime& a, const JexDateTime& b) {
    // Values that differ only in milliseconds give 0.
    if (a == b) return 0;
    const JexDateTime& later = a > b ? a : b;
    const JexDateTime& earlier = a > b ? b : a;
    int years = later.GetYear() - earlier.GetYear();
    if (years == 0) return static_cast<uint64_t>(SecondOfYear64(later) - SecondOfYear64(earlier));
    // The seconds left in the earlier year plus those elapsed in the later year: 2023/12/31
    // 23:59:59 to 2024/01/01 00:00:00 is 86400 × 365 − (364 × 86400 + 86399) + 0 = 1.
    int64_t seconds = int64_t{86400} * DaysInYear(earlier.GetYear()) - SecondOfYear64(earlier) +
                      SecondOfYear64(later);
    for (int year = earlier.GetYear() + 1; year < later.GetYear(); ++year)
        seconds += int64_t{86400} * DaysInYear(year);
    return static_cast<uint64_t>(seconds);
}

int DayOfWeek(int year, int month, int day) {
    // 64-bit arithmetic: any int arguments are accepted without overflow.
    int64_t y = year;
    int64_t m = month;
    int64_t d = day;
    // January and February count as months 13 and 14 of the year before, so a leap day falls at
    // the end of the counted year.
    if (m == 1 || m == 2) {
        m += 12;
        y -= 1;
    }
    // For 2024/01/05 (month 13 of 2023): 5 + 26 + 8 + 2023 + 505 − 20 + 5 + 1 = 2553, and 2553 mod
    // 7 = 5, a Friday.
    int64_t sum = d + 2 * m + (3 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400 + 1;
    int64_t weekday = sum % 7;
    // Dates before year 0 give a negative remainder; the weekday stays within 0 to 6.
    return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}
