#include "platform/LocalClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {
namespace {

std::atomic<LocalTimeSource> localTimeSource{nullptr};

// The C library reads the zone once per process for localtime_r, while the local time of the
// system this stands in for follows a change of the machine's zone at once. Looking again at most
// once a second keeps a zone changed while a program runs from staying the old one for good (its
// restart hours, its log dates): tzset reads the zone again only when it has changed.
void FollowZoneChanges() {
    static std::atomic<int64_t> lastLook{-1};
    const int64_t second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (lastLook.exchange(second, std::memory_order_relaxed) != second) tzset();
}

SystemTime FromTm(const tm& t, long nanoseconds) {
    SystemTime st;
    st.wYear = static_cast<uint16_t>(t.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
    st.wDay = static_cast<uint16_t>(t.tm_mday);
    st.wHour = static_cast<uint16_t>(t.tm_hour);
    st.wMinute = static_cast<uint16_t>(t.tm_min);
    // A leap second shows as second 60 in some zones; the record has no room for it.
    st.wSecond = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
    st.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
    return st;
}

} // namespace

SystemTime GetLocalTime() {
    LocalTimeSource source = localTimeSource.load(std::memory_order_acquire);
    if (source) return source();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    FollowZoneChanges();
    tm t{};
    if (!localtime_r(&ts.tv_sec, &t)) return SystemTime{};
    return FromTm(t, ts.tv_nsec);
}

void SetLocalTimeSource(LocalTimeSource source) {
    localTimeSource.store(source, std::memory_order_release);
}

SystemTime FileTimeToSystemTime(const timespec& fileTime) {
    tm t{};
    if (!gmtime_r(&fileTime.tv_sec, &t)) return SystemTime{};
    long ns = fileTime.tv_nsec;
    if (ns < 0 || ns > 999999999) ns = 0;
    return FromTm(t, ns);
}

SystemTime FileTimeToSystemTime(time_t fileTime) {
    return FileTimeToSystemTime(timespec{fileTime, 0});
}

SystemTime FileTimeToLocalSystemTime(const timespec& fileTime) {
    FollowZoneChanges();
    tm t{};
    if (!localtime_r(&fileTime.tv_sec, &t)) return SystemTime{};
    long ns = fileTime.tv_nsec;
    if (ns < 0 || ns > 999999999) ns = 0;
    return FromTm(t, ns);
}

} // namespace platform
