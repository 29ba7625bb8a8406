/*
 * Replaces the platform's tick source with a process-wide atomic counter that only Set and Advance
 * move; the destructor passes null to SetTickSource, and Get reads that same counter.
 */
#include "tests/support/FakeTick.h"

#include "platform/Tick.h"

#include <atomic>

namespace testsupport {
namespace {

std::atomic<uint32_t> fakeTick{0};
uint32_t ReadFakeTick() { return fakeTick.load(); }

} // namespace

FakeTick::FakeTick(uint32_t start) {
    fakeTick = start;
    platform::SetTickSource(&ReadFakeTick);
}

FakeTick::~FakeTick() { platform::SetTickSource(nullptr); }

uint32_t FakeTick::Get() const { return fakeTick.load(); }
void FakeTick::Set(uint32_t value) { fakeTick = value; }
void FakeTick::Advance(uint32_t ms) { fakeTick += ms; }

} // namespace testsupport
