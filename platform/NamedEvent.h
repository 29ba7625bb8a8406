#pragma once
// An event that threads and processes wait on: auto-reset (one Set releases one wait) or
// manual-reset (a Set releases every wait and stays). A named one is shared by every process
// that creates or opens that name; an unnamed one is private to the process. The state is one
// 32-bit futex word; nothing inside is locked, so a waiter that dies breaks nothing.
#include "platform/SecurityAttributes.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class NamedEvent {
public:
    enum class WaitResult { Signalled, TimedOut, Failed };
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event or opens the existing one of that name (AlreadyExisted() then true; an
    // existing event keeps its own reset mode and state). An empty name gives a private event.
    bool Create(const std::string& name, bool manualReset, bool initialState,
                const SecurityAttributes* security = nullptr);
    void Close();
    bool IsValid() const { return word_ != nullptr; }
    bool AlreadyExisted() const { return shared_.AlreadyExisted(); }
    // Why the last Create refused the named object (see SharedMemory::FailureReason).
    const std::string& FailureReason() const { return shared_.FailureReason(); }

    void Set();
    // Waits until the event is signalled (an auto-reset event is reset by the wait that takes
    // it) or the time runs out; 0 only tests, kInfinite waits without limit.
    WaitResult Wait(uint32_t milliseconds);

    // The state as it lies in memory; shared between processes, so fixed in layout.
    struct Word {
        std::atomic<uint32_t> signalled;
        uint32_t manualReset;
    };

private:
    bool TryTake();

    Word* word_ = nullptr;
    bool shared_word_ = false;
    std::unique_ptr<Word> private_;
    SharedMemory shared_;
};

} // namespace platform
