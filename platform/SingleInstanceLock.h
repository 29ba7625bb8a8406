#pragma once
// The single-instance check: a named object whose mere existence is the lock. While one
// SingleInstanceLock holds a name, every other attempt on it is refused with AlreadyExists
// (the system's "already exists" result), in this process and in any other. The hold ends with
// Release, with destruction or with the death of the process.
#include "platform/LockFile.h"
#include "platform/SecurityAttributes.h"

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    enum class Result { Acquired, AlreadyExists, Failed };

    SingleInstanceLock() = default;
    ~SingleInstanceLock() { Release(); }
    SingleInstanceLock(SingleInstanceLock&&) noexcept = default;
    SingleInstanceLock& operator=(SingleInstanceLock&&) noexcept = default;

    // Releases what this object held, then tries to take the name without waiting.
    Result Acquire(const std::string& name, const SecurityAttributes* security = nullptr);
    void Release() { lock_.Unlock(true); }
    bool IsHeld() const { return lock_.IsLocked(); }

private:
    LockFile lock_;
};

} // namespace platform
