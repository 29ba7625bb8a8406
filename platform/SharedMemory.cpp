#include "platform/SharedMemory.h"

#include "platform/KernelObjectTrust.h"
#include "platform/LockFile.h"
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

int Flock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool SameFile(int fd, const std::string& path) {
    struct stat own {}, named {};
    return fstat(fd, &own) == 0 && stat(path.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
           own.st_ino == named.st_ino;
}

// Opens the object's file. With create, a missing file is made exclusively (created is then
// true). An existing file is used only when it is a regular file that passes the kernel-object
// check; otherwise refusal says why. -1 on failure (errno tells, unless refused).
int OpenObjectFile(const std::string& path, int accessFlags, bool create, mode_t mode, bool& created,
                   std::string& refusal) {
    const int flags = accessFlags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    created = false;
    refusal.clear();
    // Each round meets a file that vanished between the two opens; give up a name that keeps
    // changing under us.
    for (int round = 0; round < 100; ++round) {
        if (create) {
            int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                created = true;
                fchmod(fd, mode); // the umask must not narrow it
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
        int fd = open(path.c_str(), flags);
        if (fd < 0) {
            if (errno == ENOENT && create) continue;
            if (errno == ELOOP) refusal = "a symbolic link";
            return -1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        refusal = S_ISREG(st.st_mode) ? KernelObjectTrust::Refusal(st) : "not a regular file";
        if (refusal.empty()) return fd;
        close(fd);
        return -1;
    }
    errno = EAGAIN;
    return -1;
}

bool IsObjectFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

off_t FileSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

} // namespace

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)), existed_(std::exchange(other.existed_, false)),
      kind_(other.kind_), name_(std::move(other.name_)), mode_(other.mode_), failure_(std::move(other.failure_)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        existed_ = std::exchange(other.existed_, false);
        kind_ = other.kind_;
        name_ = std::move(other.name_);
        mode_ = other.mode_;
        failure_ = std::move(other.failure_);
    }
    return *this;
}

bool SharedMemory::Create(const std::string& name, std::size_t size, const SecurityAttributes* security) {
    return Create(KernelObjectKind::SharedMemory, name, size, security, Initialiser());
}

bool SharedMemory::Map(int prot) {
    void* p = mmap(nullptr, size_, prot, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return false;
    data_ = p;
    return true;
}

void SharedMemory::Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    existed_ = false;
    name_.clear();
}

bool SharedMemory::LockGuard(LockFile& guard) {
    const std::string guardPath = KernelObjectName::GuardPath(kind_, name_);
    switch (guard.Lock(guardPath, mode_, std::chrono::milliseconds(kGuardWaitMs))) {
    case LockFile::Result::Locked: return true;
    case LockFile::Result::Busy:
        Refuse("its guard " + guardPath + " stayed locked for " + std::to_string(kGuardWaitMs) + " ms");
        return false;
    case LockFile::Result::Refused: Refuse("its guard " + guardPath + " is " + guard.Refusal()); return false;
    case LockFile::Result::Failed: break;
    }
    return false;
}

void SharedMemory::Refuse(const std::string& reason) {
    failure_ = "Kernel object \"" + name_ + "\" (" + KernelObjectName::FilePath(kind_, name_) + ") refused: " + reason;
    KernelObjectTrust::Report(failure_);
}

void SharedMemory::NoteFailure(const std::string& what, int error) {
    failure_ = "Kernel object \"" + name_ + "\" (" + KernelObjectName::FilePath(kind_, name_) + ") could not be " + what +
               ": " + SystemErrorText(error);
}

bool SharedMemory::Create(KernelObjectKind kind, const std::string& name, std::size_t size,
                          const SecurityAttributes* security, const Initialiser& initialise) {
    Close();
    failure_.clear();
    if (size == 0) return false;
    kind_ = kind;
    mode_ = SecurityAttributes::ModeOf(security);
    size_ = size;
    if (name.empty()) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            Reset();
            return false;
        }
        data_ = p;
        if (initialise) initialise(data_, size_);
        return true;
    }
    name_ = name;
    const std::string path = KernelObjectName::FilePath(kind, name);
    LockFile guard;
    if (!LockGuard(guard)) {
        Reset();
        return false;
    }
    // On failure the guard goes too when no object is left that it could guard.
    auto fail = [&] {
        Reset();
        guard.Unlock(!IsObjectFile(path));
        return false;
    };
    bool created = false;
    std::string refusal;
    fd_ = OpenObjectFile(path, O_RDWR, true, mode_, created, refusal);
    if (fd_ < 0) {
        if (!refusal.empty()) Refuse(refusal);
        else NoteFailure("opened", errno);
        return fail();
    }
    bool live = !created && Flock(fd_, LOCK_EX | LOCK_NB) != 0;
    if (live && errno != EWOULDBLOCK) {
        NoteFailure("locked", errno);
        return fail();
    }
    if (live && FileSize(fd_) != static_cast<off_t>(size)) {
        // A block of another size counts as absent: its holders keep what they have, the
        // name goes to a fresh block.
        close(fd_);
        unlink(path.c_str());
        fd_ = OpenObjectFile(path, O_RDWR, true, mode_, created, refusal);
        if (fd_ < 0 || Flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (!refusal.empty()) Refuse(refusal);
            else NoteFailure(fd_ < 0 ? "opened" : "locked", errno);
            return fail();
        }
        live = false;
    }
    if (live) {
        if (Flock(fd_, LOCK_SH) != 0 || !Map(PROT_READ | PROT_WRITE)) {
            NoteFailure("mapped", errno);
            return fail();
        }
        existed_ = true;
        return true;
    }
    // Made just now, or left by a dead process (ours or our group's, as checked): start afresh.
    if (!created) {
        struct stat st {};
        if (fstat(fd_, &st) == 0 && st.st_uid == geteuid()) fchmod(fd_, mode_);
    }
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        NoteFailure("sized", errno);
        unlink(path.c_str());
        return fail();
    }
    // The folder's pages are given now: a block it has no room for would end the first process
    // that writes into it (SIGBUS), the creator's initialiser as soon as any.
    if (const int error = posix_fallocate(fd_, 0, static_cast<off_t>(size)); error != 0) {
        Refuse("there is no room for its " + std::to_string(size) + " bytes (" + SystemErrorText(error) + ")");
        unlink(path.c_str());
        return fail();
    }
    if (!Map(PROT_READ | PROT_WRITE)) {
        NoteFailure("mapped", errno);
        unlink(path.c_str());
        return fail();
    }
    if (initialise) initialise(data_, size_);
    Flock(fd_, LOCK_SH);
    return true;
}

bool SharedMemory::Open(const std::string& name, std::size_t size, Access access) {
    Close();
    failure_.clear();
    if (name.empty() || size == 0) return false;
    kind_ = KernelObjectKind::SharedMemory;
    mode_ = 0600;
    size_ = size;
    name_ = name;
    const std::string path = KernelObjectName::FilePath(kind_, name);
    LockFile guard;
    if (!LockGuard(guard)) {
        Reset();
        return false;
    }
    bool created = false;
    std::string refusal;
    fd_ = OpenObjectFile(path, access == Access::ReadOnly ? O_RDONLY : O_RDWR, false, 0, created, refusal);
    if (fd_ < 0) {
        const bool missing = errno == ENOENT && refusal.empty();
        if (!refusal.empty()) Refuse(refusal);
        Reset();
        guard.Unlock(missing);
        return false;
    }
    if (Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        // Left by a dead process: nobody holds it, so it is gone as far as callers can tell.
        if (SameFile(fd_, path)) unlink(path.c_str());
        Reset();
        guard.Unlock(true);
        return false;
    }
    if (FileSize(fd_) != static_cast<off_t>(size) || Flock(fd_, LOCK_SH) != 0 ||
        !Map(access == Access::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE)) {
        Reset();
        return false;
    }
    existed_ = true;
    return true;
}

void SharedMemory::Close() {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    if (fd_ < 0) {
        Reset();
        return;
    }
    LockFile guard;
    bool removed = false;
    // Without the guard (another party kept it locked too long) the object is only let go of;
    // the next creator finds it without a live holder and starts afresh.
    if (guard.Lock(KernelObjectName::GuardPath(kind_, name_), mode_, std::chrono::milliseconds(kGuardWaitMs)) ==
        LockFile::Result::Locked) {
        const std::string path = KernelObjectName::FilePath(kind_, name_);
        // The last holder removes the object, unless the name has gone to another one.
        if (Flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(fd_, path)) {
            unlink(path.c_str());
            removed = true;
        }
    }
    Reset();
    guard.Unlock(removed);
}

} // namespace platform

