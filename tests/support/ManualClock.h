#pragma once
// A local date-and-time clock that the test moves by hand, for the classes that take their time
// from an injected clock; the classes' threads may read it.
#include "common/JexDateTime.h"

#include <functional>
#include <mutex>

namespace testsupport {

// The local date and time of the fields given.
inline JexDateTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

class ManualClock {
public:
    explicit ManualClock(const JexDateTime& time) : m_Time(time) {}
    void Set(const JexDateTime& time) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Time = time;
    }
    JexDateTime Get() const {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Time;
    }
    // A clock function reading this clock; it must not outlive it.
    std::function<JexDateTime()> Source() {
        return [this] { return Get(); };
    }

private:
    mutable std::mutex m_Lock;
    JexDateTime m_Time;
};

} // namespace testsupport
