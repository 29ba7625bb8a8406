#pragma once
// Limits the size of every file the process writes to while it lives, as a full disk would stop
// a write part-way: a write past the limit fails with EFBIG (SIGXFSZ is ignored meanwhile).
#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        inForce_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        if (inForce_) setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool InForce() const { return inForce_; }

private:
    rlimit saved_{};
    void (*previousHandler_)(int);
    bool inForce_ = false;
};

} // namespace testsupport
