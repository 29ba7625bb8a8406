#pragma once
// An event that worker loops sleep on: auto-reset (one Set wakes one wait) or manual-reset,
// unnamed (private to the process) or named (shared by every process using the name).
// Nothing here throws or reports an error: a failed creation leaves no event, on which Set does
// nothing and Wait sleeps 1 ms and returns 2.
#include "platform/NamedEvent.h"
#include "platform/SecurityAttributes.h"

#include <cstdint>
#include <memory>
#include <string>

class JexEvent {
public:
    // Wait results.
    static constexpr int kSignalled = 0;
    static constexpr int kTimedOut = 1;
    static constexpr int kFailed = 2;
    static constexpr int kException = 3;
    // The time-out that waits without limit.
    static constexpr uint32_t kInfinite = platform::NamedEvent::kInfinite;

    // An unnamed auto-reset event, not signalled.
    JexEvent();
    JexEvent(const platform::SecurityAttributes* attributes, bool manualReset, bool initialState,
             const std::string& name);
    virtual ~JexEvent();
    JexEvent(const JexEvent&) = delete;
    JexEvent& operator=(const JexEvent&) = delete;

    // Drops the event held, then creates the event or opens the existing one of that name; an
    // empty name makes an unnamed event. Null attributes mean default security.
    void Create(const platform::SecurityAttributes* attributes, bool manualReset, bool initialState,
                const std::string& name);
    void Set();
    // 0 signalled, 1 time-out, 2 no event (after 1 ms) or a failed wait, 3 an exception.
    // 0 ms only tests the event; kInfinite waits without limit.
    int Wait(uint32_t milliseconds);
    // Whether a wait may spin before it sleeps (see platform::NamedEvent::SetSpinWait); it may
    // unless told otherwise. Kept across Create.
    void SetSpinWait(bool spin);

    // The event, null while none exists.
    platform::NamedEvent* Handle() const { return handle_.get(); }

private:
    std::unique_ptr<platform::NamedEvent> handle_;
    bool spinWait_ = true;
};
