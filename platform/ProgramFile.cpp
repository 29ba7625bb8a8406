/*
 * Reports the running program's file, either a path set through the override or the target of
 * /proc/self/exe, and the build's version string; the override is read and written under one
 * mutex.
 */
#include "platform/ProgramFile.h"

#include "AppVersion.h"

#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::mutex overrideMutex;
std::optional<std::string> programFileOverride;

std::string ReadSelfExe() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // A result that fills the whole buffer may be truncated, since readlink neither terminates
        // the text nor reports the full length, so only a shorter one is trusted.
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            // The kernel marks a program file that was replaced or removed while running.
            static const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                path.resize(path.size() - deleted.size());
            return path;
        }
        // The buffer doubles from 4096 and gives up, returning empty, once it has reached 1 MiB.
        if (buffer.size() >= (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::string GetProgramFile() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (programFileOverride) return *programFileOverride;
    }
    return ReadSelfExe();
}

std::string GetProgramVersion() { return OSTREL_APP_VERSION; }

void SetProgramFileOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    programFileOverride = path;
}

void ClearProgramFileOverride() {
    std::lock_guard<std::mutex> lock(overrideMutex);
    programFileOverride.reset();
}

} // namespace platform
