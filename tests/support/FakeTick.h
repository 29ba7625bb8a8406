#pragma once
// A tick count that only the test moves, in place of the system's while the object lives. One
// at a time: the tick source is process-wide.
#include <cstdint>

namespace testsupport {

class FakeTick {
public:
    explicit FakeTick(uint32_t start);
    ~FakeTick();
    FakeTick(const FakeTick&) = delete;
    FakeTick& operator=(const FakeTick&) = delete;

    uint32_t Get() const;
    void Set(uint32_t value);
    void Advance(uint32_t ms);
};

} // namespace testsupport
