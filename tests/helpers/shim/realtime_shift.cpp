// Preloaded (LD_PRELOAD) into a helper process: clock_gettime(CLOCK_REALTIME) answers the wall
// clock shifted by OSTREL_REALTIME_SHIFT seconds (negative: behind), every other clock as it is.
// To the process the wall clock looks stepped, while the system's clock stays untouched.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

time_t Shift() {
    static const time_t shift = [] {
        const char* text = std::getenv("OSTREL_REALTIME_SHIFT");
        return text ? static_cast<time_t>(std::strtoll(text, nullptr, 10)) : time_t{0};
    }();
    return shift;
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
    static const auto next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = next(clock, time);
    if (rc == 0 && clock == CLOCK_REALTIME) time->tv_sec += Shift();
    return rc;
}
