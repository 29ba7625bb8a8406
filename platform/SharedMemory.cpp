#include "platform/SharedMemory.h"

#include "platform/LockFile.h"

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

// Opens the object's file; with create, makes it when missing.
int OpenObjectFile(const std::string& path, int accessFlags, bool create, mode_t mode) {
    int flags = accessFlags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = open(path.c_str(), flags, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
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
      kind_(other.kind_), name_(std::move(other.name_)), mode_(other.mode_) {}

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

bool SharedMemory::Create(KernelObjectKind kind, const std::string& name, std::size_t size,
                          const SecurityAttributes* security, const Initialiser& initialise) {
    Close();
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
    if (guard.Lock(KernelObjectName::GuardPath(kind, name), mode_, true) != LockFile::Result::Locked) {
        Reset();
        return false;
    }
    // On failure the guard goes too when no object is left that it could guard.
    auto fail = [&] {
        Reset();
        guard.Unlock(!IsObjectFile(path));
        return false;
    };
    fd_ = OpenObjectFile(path, O_RDWR, true, mode_);
    if (fd_ < 0) {
        return fail();
    }
    bool live = Flock(fd_, LOCK_EX | LOCK_NB) != 0;
    if (live && errno != EWOULDBLOCK) {
        return fail();
    }
    if (live && FileSize(fd_) != static_cast<off_t>(size)) {
        // A block of another size counts as absent: its holders keep what they have, the
        // name goes to a fresh block.
        close(fd_);
        unlink(path.c_str());
        fd_ = OpenObjectFile(path, O_RDWR, true, mode_);
        if (fd_ < 0 || Flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            return fail();
        }
        live = false;
    }
    if (live) {
        if (Flock(fd_, LOCK_SH) != 0 || !Map(PROT_READ | PROT_WRITE)) {
            return fail();
        }
        existed_ = true;
        return true;
    }
    // No live holder: whatever the file holds was left by a dead process.
    struct stat st {};
    fstat(fd_, &st);
    if (st.st_uid == geteuid()) fchmod(fd_, mode_);
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        !Map(PROT_READ | PROT_WRITE)) {
        unlink(path.c_str());
        return fail();
    }
    if (initialise) initialise(data_, size_);
    Flock(fd_, LOCK_SH);
    return true;
}

bool SharedMemory::Open(const std::string& name, std::size_t size, Access access) {
    Close();
    if (name.empty() || size == 0) return false;
    kind_ = KernelObjectKind::SharedMemory;
    mode_ = 0600;
    size_ = size;
    name_ = name;
    const std::string path = KernelObjectName::FilePath(kind_, name);
    LockFile guard;
    if (guard.Lock(KernelObjectName::GuardPath(kind_, name), mode_, true) != LockFile::Result::Locked) {
        Reset();
        return false;
    }
    fd_ = OpenObjectFile(path, access == Access::ReadOnly ? O_RDONLY : O_RDWR, false, 0);
    if (fd_ < 0) {
        bool missing = errno == ENOENT;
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
    if (guard.Lock(KernelObjectName::GuardPath(kind_, name_), mode_, true) == LockFile::Result::Locked) {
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

