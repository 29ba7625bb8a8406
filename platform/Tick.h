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

using TickSource = uint32_t (*)();
// Test hooks. A null source restores the monotonic clock; the offset is added to every tick.
void SetTickSource(TickSource source);
void SetTickOffset(uint32_t offset);

} // namespace platform
