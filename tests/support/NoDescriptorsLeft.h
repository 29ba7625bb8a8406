#pragma once
// Uses up every file descriptor the process may open while it lives, as a process at its
// open-file limit would find: the soft limit is lowered to `room` above the highest descriptor
// open now, and copies of descriptor 0 take the rest. Free gives them back; the limit is put
// back at the end.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class NoDescriptorsLeft {
public:
    explicit NoDescriptorsLeft(int room = 32) {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + room);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
        inForce_ = true;
        for (int fd; (fd = dup(0)) >= 0;) held_.push_back(fd);
    }
    ~NoDescriptorsLeft() {
        Free();
        if (inForce_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

    // Whether the limit was lowered and every descriptor under it is taken.
    bool InForce() const { return inForce_ && !held_.empty(); }
    // Gives one descriptor back, for a call the test makes itself.
    void FreeOne() {
        if (held_.empty()) return;
        close(held_.back());
        held_.pop_back();
    }
    // Gives every descriptor back.
    void Free() {
        for (int fd : held_) close(fd);
        held_.clear();
    }

private:
    rlimit saved_{};
    bool inForce_ = false;
    std::vector<int> held_;
};

} // namespace testsupport
