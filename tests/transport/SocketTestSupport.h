#pragma once
// Loopback helpers for the socket tests: a plain client socket, a plain listener, a
// thread-safe record of events, and receive streams that cannot grow.
#include "platform/TcpSocket.h"
#include "transport/SocketReceiveStream.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sockettest {

using Clock = std::chrono::steady_clock;

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Shortens the keep-alive times of the sockets made while it lives.
class QuickKeepAlive {
public:
    QuickKeepAlive() : before_(platform::TcpSocket::KeepAliveTimes()) { platform::TcpSocket::SetKeepAliveTimes({1, 1, 2}); }
    ~QuickKeepAlive() { platform::TcpSocket::SetKeepAliveTimes(before_); }
    QuickKeepAlive(const QuickKeepAlive&) = delete;
    QuickKeepAlive& operator=(const QuickKeepAlive&) = delete;

private:
    platform::TcpSocket::KeepAlive before_;
};

// A plain blocking socket, closed on destruction.
class Plain {
public:
    Plain() = default;
    explicit Plain(int fd) : fd_(fd) {}
    ~Plain() { Close(); }
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    Plain(Plain&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Plain& operator=(Plain&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    // Connects to 127.0.0.1:port; false when refused.
    bool Connect(uint16_t port) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        Close();
        return false;
    }

    // Listens on an ephemeral loopback port (or the given one); returns the port, 0 on failure.
    uint16_t Listen(uint16_t port = 0) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
            Close();
            return 0;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    // Closes this end without a word on the wire, as a machine that lost power would. It needs
    // the right to repair sockets (CAP_NET_ADMIN); false, with the socket left open, without it.
    bool VanishSilently() {
        const int on = 1;
        if (::setsockopt(fd_, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) return false;
        Close();
        return true;
    }

    // Waits up to timeoutMs for a connection.
    Plain Accept(int timeoutMs) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) return Plain();
        return Plain(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Sends every byte; with a time-out, gives up when no byte could go for that long.
    bool SendAll(const void* bytes, size_t count, int timeoutMs = -1) {
        const auto* next = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            if (timeoutMs >= 0) {
                pollfd entry{fd_, POLLOUT, 0};
                if (::poll(&entry, 1, timeoutMs) <= 0) return false;
            }
            const ssize_t sent = ::send(fd_, next, count, MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0));
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (sent <= 0) return false;
            next += sent;
            count -= static_cast<size_t>(sent);
        }
        return true;
    }
    bool SendText(const std::string& text) { return SendAll(text.data(), text.size()); }

    // Receives until count bytes came, the peer closed or timeoutMs passed.
    std::string Receive(size_t count, int timeoutMs) {
        std::string received;
        const auto start = Clock::now();
        while (received.size() < count) {
            const long long left = timeoutMs - MillisecondsSince(start);
            if (left <= 0) break;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
            char buffer[65536];
            const size_t want = std::min(sizeof buffer, count - received.size());
            const ssize_t got = ::recv(fd_, buffer, want, 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }

    // True when the peer has closed (end of stream or reset) within timeoutMs.
    bool WaitClosed(int timeoutMs) {
        const auto start = Clock::now();
        for (;;) {
            const long long left = timeoutMs - MillisecondsSince(start);
            if (left <= 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[65536];
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

    // Closes with a reset instead of an orderly end.
    void Reset() {
        linger option{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        Close();
    }

    void SetReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool IsValid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A port on which nothing listens at the moment.
inline uint16_t UnusedPort() {
    Plain probe;
    return probe.Listen();
}

// Events in the order they happened, from any thread.
class EventLog {
public:
    void Add(std::string line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// While it lives, every receive stream is refused memory beyond its first block.
class NoMemoryToGrow {
public:
    NoMemoryToGrow() { SocketReceiveStream::SetAllocateFunctionForTest(&Allocate); }
    ~NoMemoryToGrow() { SocketReceiveStream::SetAllocateFunctionForTest(nullptr); }
    NoMemoryToGrow(const NoMemoryToGrow&) = delete;
    NoMemoryToGrow& operator=(const NoMemoryToGrow&) = delete;

private:
    static platform::PageBuffer Allocate(size_t bytes) {
        return bytes > SocketReceiveStream::kBlockSize ? platform::PageBuffer() : platform::PageBuffer(bytes);
    }
};

// A socket asked to listen on a port that another socket holds: after several tries there is
// one warning, naming the port and the reason, and once the port is free the socket listens on
// it within a second. open(port) opens the socket on the port, logLines() gives the socket's
// warnings and localPort() the port it listens on (0 while it does not).
template <class Open, class LogLines, class LocalPort>
void ExpectATakenPortWarnedOfOnceAndListenedOnOnceFree(Open open, LogLines logLines, LocalPort localPort) {
    Plain blocker;
    const uint16_t port = blocker.Listen();
    ASSERT_NE(port, 0);
    open(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // tries 500 ms apart
    EXPECT_EQ(localPort(), 0);
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Port " + std::to_string(port) + " "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Address already in use"), std::string::npos) << lines[0];
    blocker.Close();
    const auto freed = Clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return localPort() == port; }, std::chrono::seconds(5)));
    EXPECT_LT(MillisecondsSince(freed), 1000 * testsupport::TimingSlack());
    EXPECT_EQ(logLines().size(), 1u);
}

// Bytes that tell their own position: byte i of a pattern is (i * 31 + i / 251) & 0xFF.
inline std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return bytes;
}

} // namespace sockettest
