#pragma once
// An in-process lock. The same thread may enter it again while it holds it.
// It also meets the standard Lockable requirements, so std::lock_guard and
// std::scoped_lock can hold it for a scope.
#include <atomic>
#include <mutex>

class JexCriticalSection {
public:
    JexCriticalSection();
    virtual ~JexCriticalSection();
    JexCriticalSection(const JexCriticalSection&) = delete;
    JexCriticalSection& operator=(const JexCriticalSection&) = delete;

    void Enter();
    void Leave();

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock();

private:
    std::recursive_mutex mutex_;
    std::atomic<bool> initialised_{false};
};
