#pragma once
// A mutex that the thread holding it may take again (it is released after as many unlocks). A
// named one is shared by every process that creates or opens that name, and one whose holder
// died counts as taken by the next waiter. It is a robust, recursive pthread mutex; a named one
// lives in a shared-memory object of its own, together with the process id of its holder and
// the time it took it, so that a party that gives up waiting can say who holds it.
#include "platform/SecurityAttributes.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/types.h>

namespace platform {

class NamedMutex {
public:
    enum class LockResult { Taken, Abandoned, TimedOut, Failed };
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    // Who holds the mutex, as the holder wrote it down when it took it.
    struct Holder {
        pid_t pid = 0;         // 0: free, or not known
        int64_t heldForMs = 0; // since it took it
    };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex, not owned, or opens the existing one of that name (AlreadyExisted()
    // then true). An empty name gives a mutex private to this process.
    bool Create(const std::string& name, const SecurityAttributes* security = nullptr);
    // Releases every hold of the calling thread, then lets go of the mutex. No other thread of
    // this process may hold it then.
    void Close();
    bool IsValid() const { return mutex_ != nullptr; }
    bool AlreadyExisted() const { return shared_.AlreadyExisted(); }
    // Why the last Create refused the named object (see SharedMemory::FailureReason).
    const std::string& FailureReason() const { return shared_.FailureReason(); }

    // Waits for the mutex; kInfinite waits without limit. A mutex whose holder died is made
    // consistent and counts as taken (Abandoned, with one line on stderr).
    LockResult Lock(uint32_t milliseconds = kInfinite);
    // Releases one level; false when the calling thread does not hold it through this object.
    bool Unlock();
    // The current holder; for a timed-out Lock, the party that held the mutex all that time.
    Holder CurrentHolder() const;

    // The mutex as it lies in memory; shared between processes, so fixed in layout.
    struct State {
        pthread_mutex_t mutex;
        std::atomic<int32_t> holderPid;   // 0 while free
        std::atomic<int64_t> heldSinceMs; // CLOCK_MONOTONIC, the same clock in every process
    };

private:
    void NoteTaken(bool abandoned);

    State* state_ = nullptr;
    pthread_mutex_t* mutex_ = nullptr;
    std::unique_ptr<State> private_;
    SharedMemory shared_;
    std::string name_;
    // The thread holding the mutex through this object and its depth of holds; written only
    // by the holder.
    std::atomic<pid_t> owner_{0};
    uint32_t depth_ = 0;
    // This process, noted when the mutex is made (a child forked without exec must not use an
    // inherited mutex anyway).
    pid_t processId_ = 0;
};

} // namespace platform
