/*
 * Checks with lstat whether the path itself is a link, and only then resolves it with realpath to
 * an absolute path.
 */
#include "platform/WriteTarget.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {

std::string WriteTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) return resolved;
    }
    return path;
}

} // namespace platform
