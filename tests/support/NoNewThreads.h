#pragma once
// While it lives, no new thread of this process can be made: new threads ask for stacks larger
// than the address space left to the process (freed stacks that glibc keeps for reuse are too
// small for them). Other allocations of a few MiB still succeed. Not for the sanitizer builds,
// whose own reservations pass any address space limit.
#include <pthread.h>
#include <sys/resource.h>

#include <memory>
#include <utility>

namespace testsupport {

class NoNewThreads {
public:
    NoNewThreads();
    ~NoNewThreads();
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;
    // Whether the limit is in force.
    bool InForce() const { return inForce_; }

private:
    rlimit before_{};
    pthread_attr_t defaults_{};
    bool haveDefaults_ = false;
    bool inForce_ = false;
};

// A T made while no thread of this process can be made: its own threads are missing. Null when
// the limit could not be put in force.
template <class T, class... Args> std::unique_ptr<T> MadeWithoutThreads(Args&&... args) {
    NoNewThreads none;
    if (!none.InForce()) return nullptr;
    return std::make_unique<T>(std::forward<Args>(args)...);
}

} // namespace testsupport
