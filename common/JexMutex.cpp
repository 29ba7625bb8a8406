/*
 * Wraps a platform::NamedMutex, optionally named and given security attributes. If creation fails
 * or throws, the handle stays empty. Lock and Unlock then do nothing and LockFor reports success,
 * so callers carry on without exclusion. Every call swallows exceptions.
 */
#include "common/JexMutex.h"

JexMutex::JexMutex() { Create(nullptr, std::string()); }

JexMutex::JexMutex(const std::string& name) { Create(nullptr, name); }

JexMutex::JexMutex(const platform::SecurityAttributes* attributes, const std::string& name) {
    Create(attributes, name);
}

JexMutex::~JexMutex() = default;

void JexMutex::Create(const platform::SecurityAttributes* attributes, const std::string& name) {
    try {
        // The handle is reset first so that a failed Create never leaves an older mutex in place.
        handle_.reset();
        auto mutex = std::make_unique<platform::NamedMutex>();
        if (mutex->Create(name, attributes)) handle_ = std::move(mutex);
    } catch (...) {
        handle_.reset();
    }
}

void JexMutex::Lock() {
    try {
        // Taken, abandoned (taken over) or failed: the caller goes on in every case.
        if (handle_) handle_->Lock();
    } catch (...) {
    }
}

bool JexMutex::LockFor(uint32_t milliseconds) {
    try {
        // Only a time-out returns false. Taken, abandoned, a failed lock and no handle all return
        // true.
        return !handle_ || handle_->Lock(milliseconds) != platform::NamedMutex::LockResult::TimedOut;
    } catch (...) {
        return true;
    }
}

void JexMutex::Unlock() {
    try {
        if (handle_) handle_->Unlock();
    } catch (...) {
    }
}
