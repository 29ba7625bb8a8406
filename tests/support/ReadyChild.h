#pragma once
// A helper process that reports through a named manual-reset event when it is ready. The event
// outlives the process (members go in reverse order), so a helper killed before it let go of
// the event leaves nothing behind in /dev/shm.
#include "common/JexEvent.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class ReadyChild {
public:
    // Every argument "{ready}" is replaced by the ready event's name.
    ReadyChild(const std::string& helperName, std::vector<std::string> args)
        : readyName_(UniqueName("Global\\ready")), ready_(&kEveryone, true, false, readyName_),
          child_(helperName, Substitute(std::move(args), readyName_)) {}

    bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return ready_.Wait(static_cast<uint32_t>(timeout.count())) == JexEvent::kSignalled;
    }
    ChildProcess& Process() { return child_; }
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return child_.Wait(timeout); }
    void Kill(int signal = 9) { child_.Kill(signal); }
    bool Running() { return child_.Running(); }

private:
    static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

    static std::vector<std::string> Substitute(std::vector<std::string> args, const std::string& name) {
        for (auto& a : args)
            if (a == "{ready}") a = name;
        return args;
    }

    std::string readyName_;
    JexEvent ready_;
    ChildProcess child_;
};

} // namespace testsupport
