#pragma once
// Makes every file write of the program fail with the given error while it lives: root writes
// into read-only folders, so this stands in for a folder that cannot be written or a full disk.
#include "common/FileUtils.h"

#include <cerrno>

namespace testsupport {

class FailingWrites {
public:
    explicit FailingWrites(int error) {
        failure = error;
        SetFileWriteFunctionForTest([](int, const void*, size_t) -> ssize_t {
            errno = failure;
            return -1;
        });
    }
    ~FailingWrites() { SetFileWriteFunctionForTest(nullptr); }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;

private:
    static inline int failure = 0;
};

} // namespace testsupport
