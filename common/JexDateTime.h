#pragma once
// A local date and time held as the eight 16-bit fields of a system time, with fixed text
// forms, comparison and a reader for its own text, plus calendar arithmetic.
// Values are not validated when stored; only ValidateDateTime and EncodeDateTime refuse fields.
// Text forms and parsing never depend on the user's locale.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/LocalClock.h"

class JexDateTime {
public:
    // Every field 0.
    JexDateTime() = default;
    explicit JexDateTime(const platform::SystemTime& systemTime);
    // A file time stamp, split into fields without time-zone change.
    explicit JexDateTime(const timespec& fileTime);
    // Reads "yyyy/mm/dd", "hh:mm:ss[.mmm]" or both separated by blanks; missing parts are 0.
    explicit JexDateTime(const std::string& text);

    // Compare year, month, day, hour, minute, second and millisecond (not the weekday).
    bool operator>(const JexDateTime& other) const;
    bool operator==(const JexDateTime& other) const;

    int GetYear() const { return m_Time.wYear; }
    int GetMonth() const { return m_Time.wMonth; }
    int GetDay() const { return m_Time.wDay; }
    int GetHour() const { return m_Time.wHour; }
    int GetMinute() const { return m_Time.wMinute; }
    int GetSecond() const { return m_Time.wSecond; }
    int GetMilliseconds() const { return m_Time.wMilliseconds; }

    // Each stores the low 16 bits of the value, unchecked.
    void SetYear(int value) { m_Time.wYear = static_cast<uint16_t>(value); }
    void SetMonth(int value) { m_Time.wMonth = static_cast<uint16_t>(value); }
    void SetDay(int value) { m_Time.wDay = static_cast<uint16_t>(value); }
    void SetHour(int value) { m_Time.wHour = static_cast<uint16_t>(value); }
    void SetMinute(int value) { m_Time.wMinute = static_cast<uint16_t>(value); }
    void SetSecond(int value) { m_Time.wSecond = static_cast<uint16_t>(value); }
    void SetMilliseconds(int value) { m_Time.wMilliseconds = static_cast<uint16_t>(value); }

    std::string GetDateText() const;        // 2024/01/05
    std::string GetTimeText() const;        // 09:07:03
    std::string GetTimeTextMs() const;      // 09:07:03.045
    std::string GetDateTimeText() const;    // 2024/01/05 09:07:03
    std::string GetDateTimeTextMs() const;  // 2024/01/05 09:07:03.045

private:
    platform::SystemTime m_Time;
};
static_assert(sizeof(JexDateTime) == 16);

// The current local date and time.
JexDateTime Now();
void DecodeDate(const JexDateTime& value, int& year, int& month, int& day);
void DecodeTime(const JexDateTime& value, int& hour, int& minute, int& second, int& millisecond);
// Checks the fields in order and stops at the first bad one: error -1 year, -2 month, -3 day,
// -4 hour, -5 minute, -6 second, -7 millisecond; 0 and true when all are valid.
bool ValidateDateTime(int& error, int year, int month, int day, int hour, int minute, int second,
                      int millisecond);
// The value with these fields, or the empty value when ValidateDateTime refuses them.
JexDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                           int millisecond);
bool IsLeapYear(unsigned year);
int DaysInYear(int year);
// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);
// 1 for 1 January. The month counts the months before it that exist (a month above 12 counts
// the whole year, a month below 1 none).
int DayOfYear(const JexDateTime& value);
int SecondOfYear(const JexDateTime& value);
// Calendar days between the two values (time of day ignored), in either order.
int DaysBetween(const JexDateTime& a, const JexDateTime& b);
// Seconds between the two values (milliseconds ignored), in either order.
uint64_t SecondsBetween(const JexDateTime& a, const JexDateTime& b);
// 0 = Sunday to 6 = Saturday.
int DayOfWeek(int year, int month, int day);
