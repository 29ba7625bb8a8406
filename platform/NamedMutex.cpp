#include "platform/NamedMutex.h"

#include "platform/ThreadId.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <type_traits>
#include <ctime>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define OSTREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_THREAD_SANITIZER 1
#endif
#endif
#ifdef OSTREL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the holder's record is shared between processes");
static_assert(std::is_standard_layout_v<NamedMutex::State>, "the mutex state is shared between processes");

bool InitialiseMutex(pthread_mutex_t* mutex, bool processShared) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_setpshared(&attributes, processShared ? PTHREAD_PROCESS_SHARED
                                                                      : PTHREAD_PROCESS_PRIVATE) == 0 &&
              pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A monotonic deadline that many ms from now: a bounded wait lasts as long as asked even when
// the wall clock is stepped meanwhile (NTP, an administrator).
timespec DeadlineAfter(uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Waits for the mutex until the monotonic deadline. ThreadSanitizer does not see
// pthread_mutex_clocklock, so it is told of the attempt by hand: as a try lock, taken also when
// it took over from a dead holder (or the unlock would read as the unlock of a free mutex).
int LockUntil(pthread_mutex_t* mutex, const timespec& deadline) {
#ifdef OSTREL_THREAD_SANITIZER
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
    const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#ifdef OSTREL_THREAD_SANITIZER
    const bool taken = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                           0);
#endif
    return rc;
}

} // namespace

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Create(const std::string& name, const SecurityAttributes* security) {
    Close();
    processId_ = getpid();
    if (name.empty()) {
        private_ = std::make_unique<State>();
        if (!InitialiseMutex(&private_->mutex, false)) {
            private_.reset();
            return false;
        }
        state_ = private_.get();
        mutex_ = &state_->mutex;
        return true;
    }
    bool initialised = true;
    bool ok = shared_.Create(KernelObjectKind::Mutex, name, sizeof(State), security,
                             [&initialised](void* data, std::size_t) {
                                 auto* state = static_cast<State*>(data);
                                 new (&state->holderPid) std::atomic<int32_t>(0);
                                 new (&state->heldSinceMs) std::atomic<int64_t>(0);
                                 initialised = InitialiseMutex(&state->mutex, true);
                             });
    if (!ok || !initialised) {
        shared_.Close();
        return false;
    }
    name_ = name;
    state_ = static_cast<State*>(shared_.Data());
    mutex_ = &state_->mutex;
    return true;
}

void NamedMutex::Close() {
    // Holds of the calling thread end with the handle: a held robust mutex is linked into the
    // thread's list of held mutexes, which must never point into freed or unmapped memory.
    while (owner_ == CurrentThreadId() && depth_ > 0) Unlock();
    if (private_) pthread_mutex_destroy(&private_->mutex);
    private_.reset();
    // A shared mutex stays as it is: other processes may use it.
    shared_.Close();
    mutex_ = nullptr;
    state_ = nullptr;
    name_.clear();
}

NamedMutex::LockResult NamedMutex::Lock(uint32_t milliseconds) {
    if (!mutex_) return LockResult::Failed;
    int rc;
    if (milliseconds == kInfinite) {
        rc = pthread_mutex_lock(mutex_);
    } else if (milliseconds == 0) {
        rc = pthread_mutex_trylock(mutex_);
        if (rc == EBUSY) return LockResult::TimedOut;
    } else {
        rc = LockUntil(mutex_, DeadlineAfter(milliseconds));
    }
    switch (rc) {
    case 0:
        NoteTaken(false);
        return LockResult::Taken;
    case ETIMEDOUT:
        return LockResult::TimedOut;
    case EOWNERDEAD:
        pthread_mutex_consistent(mutex_);
        NoteTaken(true);
        std::fprintf(stderr, "mutex \"%s\": its holder ended without releasing it; taken over\n",
                     name_.c_str());
        return LockResult::Abandoned;
    default:
        return LockResult::Failed;
    }
}

void NamedMutex::NoteTaken(bool abandoned) {
    const pid_t self = CurrentThreadId();
    if (abandoned || owner_ != self) {
        // A dead holder's count means nothing (its id may even be ours now).
        owner_ = self;
        depth_ = 1;
        state_->heldSinceMs.store(MonotonicMs(), std::memory_order_relaxed);
        state_->holderPid.store(processId_, std::memory_order_release);
    } else {
        ++depth_;
    }
}

bool NamedMutex::Unlock() {
    if (!mutex_ || owner_ != CurrentThreadId() || depth_ == 0) return false;
    if (--depth_ == 0) {
        owner_ = 0;
        state_->holderPid.store(0, std::memory_order_relaxed);
    }
    return pthread_mutex_unlock(mutex_) == 0;
}

NamedMutex::Holder NamedMutex::CurrentHolder() const {
    Holder holder;
    if (!state_) return holder;
    holder.pid = state_->holderPid.load(std::memory_order_acquire);
    if (holder.pid != 0) holder.heldForMs = MonotonicMs() - state_->heldSinceMs.load(std::memory_order_relaxed);
    return holder;
}

} // namespace platform
