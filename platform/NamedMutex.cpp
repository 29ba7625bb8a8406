#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace platform {
namespace {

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

// A realtime deadline (what pthread_mutex_timedlock measures against) that many ms from now.
timespec DeadlineAfter(uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

} // namespace

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Create(const std::string& name, const SecurityAttributes* security) {
    Close();
    if (name.empty()) {
        private_ = std::make_unique<pthread_mutex_t>();
        if (!InitialiseMutex(private_.get(), false)) {
            private_.reset();
            return false;
        }
        mutex_ = private_.get();
        return true;
    }
    bool initialised = true;
    bool ok = shared_.Create(KernelObjectKind::Mutex, name, sizeof(pthread_mutex_t), security,
                             [&initialised](void* data, std::size_t) {
                                 initialised = InitialiseMutex(static_cast<pthread_mutex_t*>(data), true);
                             });
    if (!ok || !initialised) {
        shared_.Close();
        return false;
    }
    name_ = name;
    mutex_ = static_cast<pthread_mutex_t*>(shared_.Data());
    return true;
}

void NamedMutex::Close() {
    // Holds of the calling thread end with the handle: a held robust mutex is linked into the
    // thread's list of held mutexes, which must never point into freed or unmapped memory.
    while (owner_ == gettid() && depth_ > 0) Unlock();
    if (private_) pthread_mutex_destroy(private_.get());
    private_.reset();
    // A shared mutex stays as it is: other processes may use it.
    shared_.Close();
    mutex_ = nullptr;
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
        timespec deadline = DeadlineAfter(milliseconds);
        rc = pthread_mutex_timedlock(mutex_, &deadline);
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
    pid_t self = gettid();
    if (abandoned || owner_ != self) {
        // A dead holder's count means nothing (its id may even be ours now).
        owner_ = self;
        depth_ = 1;
    } else {
        ++depth_;
    }
}

bool NamedMutex::Unlock() {
    if (!mutex_ || owner_ != gettid() || depth_ == 0) return false;
    if (--depth_ == 0) owner_ = 0;
    return pthread_mutex_unlock(mutex_) == 0;
}

} // namespace platform
