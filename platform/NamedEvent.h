#pragma once
// An event that threads and processes wait on: auto-reset (one Set releases one wait) or
// manual-reset (a Set releases every wait and stays). A named one is shared by every process
// that creates or opens that name; an unnamed one is private to the process. The state is one
// 32-bit futex word, a second one that counts the signals for waiters that look, and counts of
// the threads asleep on them and of those looking for its cause without sleeping, so that a
// signal nobody sleeps for makes no system call, and a partner can tell whether the other side
// is running. Nothing inside is locked, so a waiter that dies breaks nothing (it only leaves a
// count or a bit high: later signals make a needless wake call, and partners take the other side
// for asleep or waiting).
#include "platform/SecurityAttributes.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <ctime>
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
    // it) or the time runs out; 0 only tests, kInfinite waits without limit. While the process
    // may spin (SpinPermit), the wait looks at the word for a few microseconds before it sleeps.
    WaitResult Wait(uint32_t milliseconds);
    // Whether Wait may spin (it may unless told otherwise). A waiter whose setter is a thread of
    // this process that needs a processor to make what is waited for (a receive thread) should
    // not: its spin takes the processor from that thread and from the sender behind it. Set
    // before any thread waits.
    void SetSpinWait(bool spin) { spinWait_ = spin; }

    // For events whose waiters are only told to look at something (a shared buffer). A waiter
    // takes a LookToken before it looks; WaitToLook with that token returns Signalled at once
    // when a Notify came since, and otherwise sleeps until one comes or the time runs out.
    // Notify sets the event and wakes every such waiter (Set wakes them too). So no waiter
    // misses a signal that came while it looked, nor one that another waiter took first.
    // WaitToLook does not spin: its caller knows better whether an answer is near. Notify wakes
    // no Wait: it is for events that only waiters that look wait on.
    void Notify();
    uint32_t LookToken() const;
    WaitResult WaitToLook(uint32_t milliseconds, uint32_t token);

    // Whether some thread sleeps in a wait on this event (a Set then has someone to wake), and
    // whether some thread looks for what this event would signal by spinning instead (counted
    // between BeginSpin and EndSpin, and during Wait's own spin).
    bool HasSleepers() const;
    // Whether the event is set: a sleeper of an event that is set has a wake-up on its way.
    bool IsSet() const;
    bool HasSpinners() const;
    void BeginSpin();
    void EndSpin();
    // The processor on which a waiter of this event last began to spin or woke up; -1 before
    // any. A thread of the other side that runs there now knows that this side's waiter is not
    // running meanwhile.
    int LastProcessor() const;

    // The state as it lies in memory; shared between processes, so fixed in layout.
    struct Word {
        std::atomic<uint32_t> signalled;
        uint32_t manualReset;
        std::atomic<uint32_t> sleepers; // threads in (or entering) a futex wait on this event
        std::atomic<uint32_t> spinners; // threads waiting for this event without sleeping
        std::atomic<int32_t> processor; // where a waiter last began to spin or woke up
        // Signals so far (shifted left by one) and, in the lowest bit, whether a waiter that
        // looks sleeps on this word since the last signal (which then has someone to wake).
        std::atomic<uint32_t> notices;
    };

private:
    bool TryTake();
    void CountNotice();
    void Wake(bool everyone);
    WaitResult Sleep(uint32_t milliseconds);
    bool SleepOn(std::atomic<uint32_t>& word, uint32_t value, const timespec* limit);

    Word* word_ = nullptr;
    bool shared_word_ = false;
    bool spinWait_ = true;
    std::unique_ptr<Word> private_;
    SharedMemory shared_;
};

} // namespace platform
