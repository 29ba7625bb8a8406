#include "platform/LockFile.h"

#include "platform/KernelObjectTrust.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// flock has no time limit: a bounded wait tries again and again, with pauses that start short
// (a lock is normally held for microseconds) and grow to a few milliseconds.
bool FlockUntil(int fd, Clock::time_point deadline) {
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const auto now = Clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

} // namespace

LockFile::~LockFile() { Unlock(); }

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), refusal_(std::move(other.refusal_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        Unlock();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        refusal_ = std::move(other.refusal_);
    }
    return *this;
}

LockFile::Result LockFile::Lock(const std::string& path, mode_t mode, std::chrono::milliseconds wait) {
    Unlock();
    refusal_.clear();
    const Clock::time_point deadline = Clock::now() + wait;
    // Each round meets a file that another party removed in between; well-behaved parties do
    // that rarely, so a name that keeps changing under us is given up.
    for (int round = 0; round < 100; ++round) {
        bool created = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT) continue; // removed in between
            if (fd < 0 && errno == ELOOP) {
                refusal_ = "a symbolic link";
                return Result::Refused;
            }
        }
        if (fd < 0) return Result::Failed;
        struct stat own {};
        if (fstat(fd, &own) != 0) {
            close(fd);
            return Result::Failed;
        }
        if (!S_ISREG(own.st_mode))
            refusal_ = "not a regular file";
        else if (!created)
            refusal_ = KernelObjectTrust::Refusal(own);
        if (!refusal_.empty()) {
            close(fd);
            return Result::Refused;
        }
        // The umask must not narrow the mode of a file we made.
        if (created) fchmod(fd, mode);
        if (!FlockUntil(fd, deadline)) {
            const int error = errno;
            close(fd);
            return error == EWOULDBLOCK ? Result::Busy : Result::Failed;
        }
        struct stat named {};
        if (stat(path.c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino) {
            fd_ = fd;
            path_ = path;
            return Result::Locked;
        }
        // The holder before us removed the file: lock the one the path names now.
        close(fd);
    }
    return Result::Failed;
}

void LockFile::Unlock(bool removeFile) {
    if (fd_ < 0) return;
    if (removeFile) unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

} // namespace platform
