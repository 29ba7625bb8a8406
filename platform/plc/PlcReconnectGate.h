#pragma once
// When a PLC link may try to connect again. A link that lost its connection (a time-out, a
// reset, a broken stream) fails every call at once until kRetryMs have passed since the loss;
// the first call after that connects again. A link that never connected may try at once.
#include <cstdint>

#include "platform/Tick.h"

namespace plc {

class PlcReconnectGate {
public:
    static constexpr int64_t kRetryMs = 1000;

    // The connection was lost (or a connect failed) now.
    void MarkLost() { lostAt_ = platform::GetTickCount64Bit(); lost_ = true; }
    // The connection is up.
    void MarkConnected() { lost_ = false; }
    // True when a connect may be tried now. A tick that wrapped since the loss counts as time
    // passed, so a wrap never holds the link down for 49 days.
    bool MayConnect() const {
        if (!lost_) return true;
        int64_t elapsed = static_cast<int64_t>(platform::GetTickCount64Bit()) - static_cast<int64_t>(lostAt_);
        return elapsed < 0 || elapsed >= kRetryMs;
    }

private:
    uint64_t lostAt_ = 0;
    bool lost_ = false;
};

} // namespace plc
