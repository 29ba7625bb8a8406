/*
 * Holds at most one platform event and turns its results, and any exception, into JexEvent's int
 * codes. Create always drops the old event first, so a failed creation leaves none. Set then does
 * nothing and Wait sleeps briefly. The spin setting lives in spinWait_ and is handed to each new
 * event before creating it, so it outlives recreation.
 */
#include "common/JexEvent.h"

#include <chrono>
#include <thread>

JexEvent::JexEvent() { Create(nullptr, false, false, std::string()); }

JexEvent::JexEvent(const platform::SecurityAttributes* attributes, bool manualReset, bool initialState,
                   const std::string& name) {
    Create(attributes, manualReset, initialState, name);
}

JexEvent::~JexEvent() = default;

void JexEvent::Create(const platform::SecurityAttributes* attributes, bool manualReset, bool initialState,
                      const std::string& name) {
    try {
        handle_.reset();
        auto event = std::make_unique<platform::NamedEvent>();
        event->SetSpinWait(spinWait_);
        // The event is kept only when its creation succeeds; otherwise the unique_ptr frees it and
        // handle_ stays empty.
        if (event->Create(name, manualReset, initialState, attributes)) handle_ = std::move(event);
    } catch (...) {
        handle_.reset();
    }
}

void JexEvent::SetSpinWait(bool spin) {
    spinWait_ = spin;
    if (handle_) handle_->SetSpinWait(spin);
}

void JexEvent::Set() {
    try {
        if (handle_) handle_->Set();
    } catch (...) {
    }
}

int JexEvent::Wait(uint32_t milliseconds) {
    try {
        if (!handle_) {
            // No event: sleep a little so that a loop around Wait does not spin at full speed.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return kFailed;
        }
        // A wait the platform reports as Failed falls through to kFailed, the same code as having
        // no event.
        switch (handle_->Wait(milliseconds)) {
        case platform::NamedEvent::WaitResult::Signalled: return kSignalled;
        case platform::NamedEvent::WaitResult::TimedOut: return kTimedOut;
        case platform::NamedEvent::WaitResult::Failed: break;
        }
        return kFailed;
    } catch (...) {
        return kException;
    }
}
