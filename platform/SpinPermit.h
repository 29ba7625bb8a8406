#pragma once
// Looking at shared memory in a loop instead of sleeping pays only while the thread being
// waited for runs on another processor. A thread that wants to spin takes a permit first; a
// process has one permit fewer than the processors it may run on (sched_getaffinity, read once),
// so its spinning threads never hold every processor it has, and with a single processor
// nobody spins. Without a permit, a wait goes to sleep at once.
#include <sched.h>

namespace platform {

class SpinPermit {
public:
    SpinPermit();
    ~SpinPermit();
    SpinPermit(const SpinPermit&) = delete;
    SpinPermit& operator=(const SpinPermit&) = delete;

    explicit operator bool() const { return held_; }

    // The processors this process may run on, as they were when first asked.
    static int Processors();

private:
    bool held_ = false;
};

// One step of a spin: tells the processor that this thread is only waiting.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Between steps of a longer spin: a thread that waits for this processor (another process's,
// which the permit does not count) runs now; with none, the spin goes on at once.
inline void LetWaitingThreadsRun() { sched_yield(); }

} // namespace platform
