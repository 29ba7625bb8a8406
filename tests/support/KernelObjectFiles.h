#pragma once
// The files of the named kernel objects (shared memory, mutexes, events, lock files) in /dev/shm
// whose names contain a part, such as a test's unique server name.
#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

inline std::set<std::string> KernelObjectFiles(const std::string& part) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) names.insert(name);
    }
    return names;
}

} // namespace testsupport
