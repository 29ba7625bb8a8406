#pragma once
// What the helper programs of the multi-process tests share: the output file they write one
// record per line to (from any of their threads), and the named manual-reset events through
// which they say they are ready and wait for the test's go.
#include "common/JexEvent.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace testsupport {

class HelperOutput {
public:
    // An empty path writes nothing.
    explicit HelperOutput(const std::string& path) : file_(path.empty() ? nullptr : std::fopen(path.c_str(), "w")) {}
    ~HelperOutput() {
        if (file_) std::fclose(file_);
    }
    HelperOutput(const HelperOutput&) = delete;
    HelperOutput& operator=(const HelperOutput&) = delete;

    // Appends the line and flushes it, so the test sees it at once.
    void Line(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!file_) return;
        std::fputs((text + "\n").c_str(), file_);
        std::fflush(file_);
    }

private:
    std::mutex lock_;
    FILE* file_;
};

// Sets the named manual-reset event; nothing for an empty name.
inline void SignalHelperEvent(const std::string& name) {
    static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();
    if (name.empty()) return;
    JexEvent event(&kEveryone, true, false, name);
    event.Set();
}

// Waits up to a minute for the named manual-reset event; nothing for an empty name.
inline void WaitHelperEvent(const std::string& name) {
    static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();
    if (name.empty()) return;
    JexEvent event(&kEveryone, true, false, name);
    event.Wait(60000);
}

} // namespace testsupport
