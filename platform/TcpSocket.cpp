/*
 * Wraps an IPv4 TCP stream socket descriptor with timed accept, connect, receive and send, plus
 * name resolution. Every bounded wait goes through PollOne, which restarts poll after a signal
 * using a steady-clock deadline. Listen makes the socket non-blocking, so Accept can poll and then
 * accept without hanging. Connect switches to non-blocking only while it waits. Keep-alive timings
 * live in process-wide atomics that are read when SetKeepAlive runs, and a test can swap the
 * resolver through an atomic function pointer.
 */
#include "platform/TcpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and clamps the result to 0..INT_MAX, so poll never gets a
// negative or overflowing timeout. A deadline that has passed gives 0.
int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// When this is null, ResolveIpv4 uses getaddrinfo. A function stored here replaces it for every
// thread.
std::atomic<ResolveIpv4Function> resolveFunction{nullptr};

// poll() on one descriptor, restarted after a signal with the time that is left; a negative
// time waits without limit.
short PollOne(int fd, short events, int timeoutMs) {
    if (fd < 0) return 0;
    const bool limited = timeoutMs >= 0;
    // For example, with 100 ms asked for and a signal after 30 ms, the next poll gets about 70 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, limited ? timeoutMs : -1);
        if (result > 0) return entry.revents;
        if (result == 0) return 0;
        // Any other poll failure comes back as POLLERR, so the caller sees an event rather than a
        // timeout.
        if (errno != EINTR) return POLLERR;
        if (limited) timeoutMs = MillisecondsLeft(deadline);
    }
}

void SetError(int* error, int value) {
    if (error) *error = value;
}

// True when the socket's two ends are one address and port. A connect on the loopback to a
// port nobody listens on meets itself when the system picks that same port for this end, and
// the caller would then read its own requests as the peer's replies.
bool ConnectedToItself(int fd) {
    sockaddr_in own{}, peer{};
    socklen_t ownLength = sizeof own, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return own.sin_port == peer.sin_port && own.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

} // namespace

TcpSocket::~TcpSocket() {
    if (fd_ < 0) return;
    // A close is a shutdown of the sending side followed by the close itself.
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        // The old descriptor moves into a temporary. Its destructor shuts the socket down and
        // closes it when this block ends, after other's descriptor has been taken over.
        TcpSocket dropped(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpSocket TcpSocket::Create() {
    return TcpSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

void TcpSocket::SetReuseAddress() {
    if (fd_ < 0) return;
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void TcpSocket::SetBufferSizes(int bytes) {
    if (fd_ < 0) return;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// The port is given in host order and converted here. The address goes into s_addr unconverted, so
// it must already be in network byte order.
bool TcpSocket::Bind(uint16_t port, uint32_t address, int* error) {
    if (fd_ < 0) {
        SetError(error, EBADF);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;  // INADDR_ANY is 0 in either byte order
    local.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return true;
    SetError(error, errno);
    return false;
}

namespace {
// Each timing is stored and loaded on its own. A socket gets the values current when SetKeepAlive
// runs, and sockets set earlier keep their times.
std::atomic<int> keepAliveIdle{TcpSocket::KeepAlive{}.idleSeconds};
std::atomic<int> keepAliveInterval{TcpSocket::KeepAlive{}.intervalSeconds};
std::atomic<int> keepAliveProbes{TcpSocket::KeepAlive{}.probes};
} // namespace

void TcpSocket::SetKeepAliveTimes(KeepAlive times) {
    keepAliveIdle = times.idleSeconds;
    keepAliveInterval = times.intervalSeconds;
    keepAliveProbes = times.probes;
}

TcpSocket::KeepAlive TcpSocket::KeepAliveTimes() {
    return {keepAliveIdle.load(), keepAliveInterval.load(), keepAliveProbes.load()};
}

void TcpSocket::SetKeepAlive() {
    if (fd_ < 0) return;
    const KeepAlive times = KeepAliveTimes();
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &times.idleSeconds, sizeof times.idleSeconds);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &times.intervalSeconds, sizeof times.intervalSeconds);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &times.probes, sizeof times.probes);
}

void TcpSocket::SetNoDelay() {
    if (fd_ < 0) return;
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool TcpSocket::Listen(int* error) {
    if (fd_ < 0) {
        SetError(error, EBADF);
        return false;
    }
    if (::listen(fd_, SOMAXCONN) != 0) {
        SetError(error, errno);
        return false;
    }
    // A connection that is reset between poll and accept must not block the accept.
    SetBlocking(fd_, false);
    return true;
}

uint16_t TcpSocket::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    // Returns 0 when there is no socket or no local address. After a bind to port 0, this gives
    // the port the system chose.
    return ntohs(address.sin_port);
}

// failed must not be null; error may be. An empty socket with failed false means nothing arrived
// in time.
TcpSocket TcpSocket::Accept(int timeoutMs, bool* failed, int* error) {
    *failed = false;
    const short events = PollOne(fd_, POLLIN, timeoutMs);
    // A timeout or a poll error returns an empty socket without setting failed.
    if ((events & POLLIN) == 0) return TcpSocket();
    for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) return TcpSocket(client);
        if (errno == EINTR) continue;
        // Nothing waiting (taken back by the client, or the socket was shut down) is no failure.
        *failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINVAL;
        if (*failed) SetError(error, errno);
        return TcpSocket();
    }
}

// address is in network byte order and port in host order. On failure, error gets ETIMEDOUT,
// ECANCELED, ECONNREFUSED or the socket's own pending error.
bool TcpSocket::Connect(uint32_t address, uint16_t port, int timeoutMs, const std::function<bool()>& cancelled,
                        int* error) {
    if (fd_ < 0) {
        SetError(error, EBADF);
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    // Non-blocking mode lets the wait be cut into slices and cancelled. Blocking mode is restored
    // below, whatever the outcome.
    SetBlocking(fd_, false);
    bool connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    int failure = connected ? 0 : errno;
    // An interrupted connect carries on in the background just like EINPROGRESS. failure starts as
    // ETIMEDOUT for the case where the deadline passes with no event.
    if (!connected && (failure == EINPROGRESS || failure == EINTR)) {
        failure = ETIMEDOUT;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Slices of at most 50 ms let cancelled be asked about 20 times a second. For example,
            // with 120 ms left the polls get 50, 50 and 20 ms. With a timeout of 0, there is a
            // single check.
            const int slice = std::min(50, MillisecondsLeft(deadline));
            const short events = PollOne(fd_, POLLOUT, slice);
            if (events != 0) {
                int pending = 0;
                socklen_t length = sizeof pending;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
                // A writable socket with no pending error means connected. An event without an
                // error code and without POLLOUT is taken as refused.
                connected = pending == 0 && (events & POLLOUT) != 0;
                failure = pending != 0 ? pending : ECONNREFUSED;
                break;
            }
            // The deadline is tested before cancelled is asked, so a wait that ran out reports
            // ETIMEDOUT.
            if (MillisecondsLeft(deadline) == 0) break;
            if (cancelled && cancelled()) {
                failure = ECANCELED;
                break;
            }
        }
    }
    SetBlocking(fd_, true);
    if (connected && ConnectedToItself(fd_)) {
        connected = false;
        failure = ECONNREFUSED; // what the connect would have met had the port not been its own
    }
    // error is left untouched on success.
    if (!connected) SetError(error, failure);
    return connected;
}

// Any event counts, including errors and hang-ups, so true may be followed by a Receive that
// returns 0 or -1.
bool TcpSocket::WaitReadable(int timeoutMs) const {
    return PollOne(fd_, POLLIN, timeoutMs) != 0;
}

// Blocks until data arrives, the stream ends (0) or an error occurs (-1). Interrupted calls are
// retried.
int TcpSocket::Receive(void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t received = ::recv(fd_, buffer, size, 0);
        if (received >= 0) return static_cast<int>(received);
        if (errno != EINTR) return -1;
    }
}

// Never waits. Returns -2 when nothing is there yet, 0 at end of stream and -1 on any other error.
int TcpSocket::ReceiveWaiting(void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t received = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (received >= 0) return static_cast<int>(received);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
        if (errno != EINTR) return -1;
    }
}

size_t TcpSocket::BytesWaiting() const {
    int count = 0;
    // A failed FIONREAD or a negative count reads as 0 bytes waiting.
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<size_t>(count);
}

// MSG_NOSIGNAL keeps a gone peer from raising SIGPIPE. MSG_DONTWAIT makes a full buffer return at
// once, so the wait for room stays bounded by timeoutMs. On failure, part of the data may already
// have been sent.
bool TcpSocket::SendAll(const void* bytes, size_t count, int timeoutMs) {
    if (fd_ < 0) return false;
    const auto* next = static_cast<const uint8_t*>(bytes);
    int waited = 0; // ms of waiting for room since the last bytes went
    while (count > 0) {
        const ssize_t sent = ::send(fd_, next, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            next += sent;
            count -= static_cast<size_t>(sent);
            waited = 0;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full: wait for room, but not for ever. The wait goes in slices
            // and counts what each slice asked for, not the time it took: while this process, or
            // the machine, stood still, the receiver (often stopped with it) took nothing, and
            // that is no sign of a stuck peer.
            if (waited >= timeoutMs) return false;
            // The last slice is cut to what remains of the budget. For example, with a 1000 ms
            // budget and 900 ms already counted, the poll gets at most 100 ms.
            const int slice = std::min(kRoomWaitSliceMs, timeoutMs - waited);
            const short events = PollOne(fd_, POLLOUT, slice);
            // An event without POLLOUT is an error or hang-up on the socket, so sending stops.
            if (events != 0 && (events & POLLOUT) == 0) return false;
            // Only a poll that timed out adds to waited. A wake with room leads to a send, which
            // resets it to 0.
            if (events == 0) waited += slice;
            continue;
        }
        return false;
    }
    return true;
}

void TcpSocket::Shutdown() {
    // Shuts down both directions but keeps the descriptor, so a thread blocked on this socket
    // wakes up. The close comes with destruction.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Drops this reference after the shutdown, then sleeps in 1 ms steps for up to waitMs, waiting for
// the other owners to let go. It returns either way, with socket empty.
void ShutdownAndRelease(std::shared_ptr<TcpSocket>& socket, int waitMs) {
    if (!socket) return;
    socket->Shutdown();
    std::weak_ptr<TcpSocket> watch = socket;
    socket.reset();
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!watch.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ResolveIpv4(const std::string& host, uint32_t* address) {
    // An empty host means the loopback address.
    const std::string name = host.empty() ? std::string("127.0.0.1") : host;
    if (ResolveIpv4Function function = resolveFunction.load(std::memory_order_acquire))
        return function(name, address);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    bool found = false;
    // The first IPv4 entry wins. address is written only when one is found.
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        *address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        found = true;
        break;
    }
    ::freeaddrinfo(result);
    return found;
}

// Storing null goes back to getaddrinfo.
void SetResolveIpv4FunctionForTest(ResolveIpv4Function function) {
    resolveFunction.store(function, std::memory_order_release);
}

} // namespace platform
