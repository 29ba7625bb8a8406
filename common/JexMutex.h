#pragma once
// A mutex shared between processes by its name (or private to the process when unnamed). The
// thread that holds it may lock it again. One whose holder died counts as taken. Nothing here
// throws or reports an error: without a mutex, Lock and Unlock return at once.
#include "platform/NamedMutex.h"
#include "platform/SecurityAttributes.h"

#include <cstdint>
#include <memory>
#include <string>

class JexMutex {
public:
    // An unnamed mutex with default security.
    JexMutex();
    // Creates or opens the named mutex with default security.
    explicit JexMutex(const std::string& name);
    JexMutex(const platform::SecurityAttributes* attributes, const std::string& name);
    virtual ~JexMutex();
    JexMutex(const JexMutex&) = delete;
    JexMutex& operator=(const JexMutex&) = delete;

    // Drops the mutex held, then creates it, not owned, or opens the existing one of that name
    // without telling which. Null attributes mean default security.
    void Create(const platform::SecurityAttributes* attributes, const std::string& name);
    // Waits without limit; a mutex whose holder died counts as taken.
    void Lock();
    // Waits at most milliseconds, for a mutex other processes share, whose holder may be stopped
    // or hung: false when the wait ran out (not held then, so no Unlock). As for Lock, a missing
    // or failing mutex lets the caller go on (true).
    bool LockFor(uint32_t milliseconds);
    void Unlock();

    // For std::lock_guard and friends.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // The mutex, null while none exists.
    platform::NamedMutex* Handle() const { return handle_.get(); }

private:
    std::unique_ptr<platform::NamedMutex> handle_;
};
