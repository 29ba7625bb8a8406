#pragma once
// An exclusive flock on a file named by a path. The lock always sits on the file the path
// names at the moment it is taken: a holder may remove the file while it still holds the lock,
// and whoever locked the removed file tries again on the new one. A dead process's lock goes
// with its descriptors. Each LockFile has its own open file description, so two LockFile
// objects of one process exclude each other as two processes do.
//
// A missing file is made exclusively; an existing one is locked only when it passes the
// kernel-object check (KernelObjectTrust.h), so a file another user planted is refused instead
// of letting that user hold us off.
#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform {

class LockFile {
public:
    enum class Result { Locked, Busy, Refused, Failed };

    LockFile() = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Creates the file when missing (with the given mode) and locks it, waiting at most `wait`
    // for another holder: Busy when it still holds the lock then (a wait of 0 tries once).
    // Refused when the existing file fails the check (Refusal() tells why).
    Result Lock(const std::string& path, mode_t mode, std::chrono::milliseconds wait);
    // Releases the lock; with removeFile the file is removed first, while still locked.
    void Unlock(bool removeFile = false);
    bool IsLocked() const { return fd_ >= 0; }
    // Why the last Lock returned Refused.
    const std::string& Refusal() const { return refusal_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string refusal_;
};

} // namespace platform
