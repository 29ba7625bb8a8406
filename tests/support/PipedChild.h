#pragma once
// A child process whose standard output the test reads line by line, for programs that tell
// how to reach them on standard output (a simulator's "READY <port>") or log what they receive.
// A thread drains the pipe all the time, so a child that writes a lot never blocks on it.
#include "tests/support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PipedChild {
public:
    // As ChildProcess: a helper program's name, or a path holding a '/' (ToolPath).
    PipedChild(const std::string& program, const std::vector<std::string>& args);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // The next whole line the child wrote (without its line end); nullopt when none comes in
    // time or the child's output has ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads lines up to one "READY <port>" and returns the port; 0 when none comes in time.
    uint16_t WaitReadyPort(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    ChildProcess& Process() { return *child_; }
    pid_t Pid() const { return child_->Pid(); }
    void Kill(int signal = 9) { child_->Kill(signal); }
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return child_->Wait(timeout); }
    bool Running() { return child_->Running(); }

private:
    void Drain();

    int readFd_ = -1;
    std::unique_ptr<ChildProcess> child_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::string> lines_;
    std::string partial_;
    bool ended_ = false;
    bool stop_ = false;
    std::thread reader_;
};

} // namespace testsupport
