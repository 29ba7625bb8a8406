/*
 * Gives the 32-bit millisecond tick: the test source when one is set, else CLOCK_MONOTONIC, with
 * the test offset added on every read.
 */
#include "platform/Tick.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

std::atomic<TickSource> tickSource{nullptr};
std::atomic<uint32_t> tickOffset{0};

uint32_t MonotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Summed in 64 bits; the cast keeps the low 32, so 4294967296 ms reads as 0.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace

uint32_t GetTickCount() {
    TickSource source = tickSource.load(std::memory_order_acquire);
    uint32_t tick = source ? source() : MonotonicMilliseconds();
    // The sum also wraps modulo 2^32.
    return tick + tickOffset.load(std::memory_order_relaxed);
}

void SetTickSource(TickSource source) { tickSource.store(source, std::memory_order_release); }

void SetTickOffset(uint32_t offset) { tickOffset.store(offset, std::memory_order_relaxed); }

} // namespace platform
