/*
 * Pauses on a condition variable that Interrupt and Close wake, a counter telling a new interrupt
 * from a spurious wake.
 */
#include "devices/PlcCycleSleeper.h"

#include <chrono>

void PlcSteadySleeper::Sleep(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // Only an interrupt after the pause begins ends it; a negative ms waits for no time.
    const unsigned interrupts = interrupts_;
    woken_.wait_for(guard, std::chrono::milliseconds(ms > 0 ? ms : 0),
                    [&] { return closed_ || interrupts_ != interrupts; });
}

void PlcSteadySleeper::Interrupt() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++interrupts_;
    }
    woken_.notify_all();
}

void PlcSteadySleeper::Close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    woken_.notify_all();
}
