/*
 * Hands out a process-wide pool of spin permits, one fewer than the processors the process may run
 * on. A permit is taken in the constructor and returned in the destructor.
 */
#include "platform/SpinPermit.h"

#include <atomic>
#include <sched.h>

namespace platform {
namespace {

std::atomic<int>& FreePermits() {
    static std::atomic<int> permits{SpinPermit::Processors() - 1};
    return permits;
}

} // namespace

int SpinPermit::Processors() {
    static const int processors = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
        const int count = CPU_COUNT(&set);
        return count > 0 ? count : 1;
    }();
    return processors;
}

SpinPermit::SpinPermit() {
    std::atomic<int>& permits = FreePermits();
    int free = permits.load(std::memory_order_relaxed);
    // A failed exchange reloads free and retries only while permits remain. Once free reaches 0,
    // nothing is taken and held_ stays false.
    while (free > 0 && !permits.compare_exchange_weak(free, free - 1, std::memory_order_acquire)) {
    }
    held_ = free > 0;
}

SpinPermit::~SpinPermit() {
    if (held_) FreePermits().fetch_add(1, std::memory_order_release);
}

} // namespace platform
