#include "platform/LockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

LockFile::~LockFile() { Unlock(); }

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        Unlock();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

LockFile::Result LockFile::Lock(const std::string& path, mode_t mode, bool wait) {
    Unlock();
    for (;;) {
        bool created = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) continue; // removed in between
        }
        if (fd < 0) return Result::Failed;
        struct stat own {};
        if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
            close(fd);
            return Result::Failed;
        }
        // The umask must not narrow the mode of a file we made.
        if (created) fchmod(fd, mode);
        int rc;
        do {
            rc = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int error = errno;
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
}

void LockFile::Unlock(bool removeFile) {
    if (fd_ < 0) return;
    if (removeFile) unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

} // namespace platform
