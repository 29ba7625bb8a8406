#pragma once
// The system's millisecond tick count: 32 bits of CLOCK_MONOTONIC in milliseconds, wrapping
// after about 49.7 days; every time-out and interval is measured with it and copes with the
// wrap.
// Tests move it with an offset (to reach a wrap quickly) or replace it altogether.
#include <cstdint>

namespace platform {

uint32_t GetTickCount();

// The tick count taken as an unsigned number in 64 bits, for callers that compute signed
// 64-bit differences.
inline uint64_t GetTickCount64Bit() { return GetTickCount(); }

// Whether a tick stored before `now` was read shows later than `now` because the count wrapped
// since (both from GetTickCount64Bit). One at most 2^31 ms later was read just after `now` by
// another thread: no time has passed between them, and it is no wrap.
inline bool TickWrappedSince(uint64_t stored, uint64_t now) { return stored > now && stored - now > (uint64_t{1} << 31); }

using TickSource = uint32_t (*)();
// Test hooks. A null source restores the monotonic clock; the offset is added to every tick.
void SetTickSource(TickSource source);
void SetTickOffset(uint32_t offset);

} // namespace platform
