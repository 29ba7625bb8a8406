/*
 * Spawns the child with its standard output on a pipe's write end and starts a thread that reads
 * the pipe, splits it into lines and queues them. ReadLine and WaitReadyPort take lines off that
 * queue under the shared lock and condition variable. The destructor kills and reaps the child
 * before it stops the thread.
 */
#include "tests/support/PipedChild.h"

#include <charconv>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

PipedChild::PipedChild(const std::string& program, const std::vector<std::string>& args) {
    int fds[2] = {-1, -1};
    // Without a pipe, the child still starts with its inherited output, and ended_ makes every
    // ReadLine return nullopt at once.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        child_ = std::make_unique<ChildProcess>(program, args);
        ended_ = true;
        return;
    }
    readFd_ = fds[0];
    child_ = std::make_unique<ChildProcess>(program, args, fds[1]);
    // The parent drops its copy of the write end, so read returns 0 once the child and its
    // descendants have closed theirs.
    close(fds[1]);
    reader_ = std::thread(&PipedChild::Drain, this);
}

PipedChild::~PipedChild() {
    child_->Kill(9);
    child_->Wait();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    if (readFd_ >= 0) close(readFd_);
}

void PipedChild::Drain() {
    char buffer[4096];
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) break;
        }
        pollfd entry{readFd_, POLLIN, 0};
        // The 50 ms poll bounds how long a stop request waits when the child writes nothing.
        if (poll(&entry, 1, 50) <= 0) continue;
        const ssize_t count = read(readFd_, buffer, sizeof buffer);
        if (count <= 0) break;
        std::lock_guard<std::mutex> guard(lock_);
        partial_.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            std::string line = partial_.substr(0, end);
            // A CR before the LF is dropped, so "ok\r\n" yields "ok".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            partial_.erase(0, end + 1);
        }
        arrived_.notify_all();
    }
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    arrived_.notify_all();
}

std::optional<std::string> PipedChild::ReadLine(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    arrived_.wait_for(guard, timeout, [this] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

uint16_t PipedChild::WaitReadyPort(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        const std::optional<std::string> line = ReadLine(left);
        if (!line) return 0;
        if (line->rfind("READY ", 0) != 0) continue;
        unsigned port = 0;
        const char* first = line->data() + 6;
        const char* last = line->data() + line->size();
        const auto [at, error] = std::from_chars(first, last, port);
        // Only "READY " followed by nothing but a number from 1 to 65535 counts: "READY 4711"
        // gives 4711, and "READY udp=1" is skipped.
        if (error == std::errc() && at == last && port > 0 && port <= 65535) return static_cast<uint16_t>(port);
    }
}

} // namespace testsupport
