/*
 * Wraps one IPv4 datagram descriptor. MakeAddress builds the address for Bind, Connect and SendTo,
 * and LocalName serves both local queries. Every send and receive retries when a signal interrupts
 * it. Receives never block (MSG_DONTWAIT): a reader waits with WaitReadable, then takes datagrams
 * until -2 says none is left.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The address is taken as given (already network order); only the port is converted from host
// order.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

// False for an invalid descriptor or a failed getsockname, so LocalPort and LocalAddress then give
// 0.
bool LocalName(int fd, sockaddr_in* name) {
    if (fd < 0) return false;
    socklen_t length = sizeof *name;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(name), &length) == 0;
}

} // namespace

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UdpSocket UdpSocket::Create() { return UdpSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
    if (fd_ < 0) return false;
    const sockaddr_in local = MakeAddress(address, port);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool UdpSocket::Connect(uint32_t address, uint16_t port) {
    if (fd_ < 0) return false;
    const sockaddr_in peer = MakeAddress(address, port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

uint16_t UdpSocket::LocalPort() const {
    sockaddr_in name{};
    return LocalName(fd_, &name) ? ntohs(name.sin_port) : 0;
}

uint32_t UdpSocket::LocalAddress() const {
    sockaddr_in name{};
    return LocalName(fd_, &name) ? name.sin_addr.s_addr : 0;
}

bool UdpSocket::WaitReadable(int timeoutMs) const {
    if (fd_ < 0) return false;
    using Clock = std::chrono::steady_clock;
    // A negative wait counts as 0, a single check that does not wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        const int result = ::poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (result > 0) return true;
        // A time-out or a real error gives false. Only EINTR loops, polling again for what is
        // left: interrupted 30 ms into a 100 ms wait, it polls about 70 ms more.
        if (result == 0 || errno != EINTR) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Clamped to int for poll; a passed deadline gives one poll that does not wait.
        timeoutMs = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
}

bool UdpSocket::Send(const void* bytes, size_t count) {
    if (fd_ < 0) return false;
    for (;;) {
        const ssize_t sent = ::send(fd_, bytes, count, MSG_NOSIGNAL);
        // Any count short of the whole datagram is a failure; the rest is not sent.
        if (sent >= 0) return static_cast<size_t>(sent) == count;
        if (errno != EINTR) return false;
    }
}

bool UdpSocket::SendTo(const void* bytes, size_t count, uint32_t address, uint16_t port) {
    if (fd_ < 0) return false;
    const sockaddr_in peer = MakeAddress(address, port);
    for (;;) {
        const ssize_t sent = ::sendto(fd_, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer),
                                      sizeof peer);
        if (sent >= 0) return static_cast<size_t>(sent) == count;
        if (errno != EINTR) return false;
    }
}

int UdpSocket::ReceiveWaiting(void* buffer, size_t size) {
    return ReceiveWaitingFrom(buffer, size, nullptr, nullptr);
}

int UdpSocket::ReceiveWaitingFrom(void* buffer, size_t size, uint32_t* address, uint16_t* port) {
    if (fd_ < 0) return -1;
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t received =
            ::recvfrom(fd_, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &length);
        if (received >= 0) {
            if (address) *address = peer.sin_addr.s_addr;
            if (port) *port = ntohs(peer.sin_port);
            return received > INT_MAX ? INT_MAX : static_cast<int>(received);
        }
        // Nothing waiting is -2, apart from -1, so a caller can read until -2 without taking it as
        // an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
        if (errno != EINTR) return -1;
    }
}

void UdpSocket::Shutdown() {
    // Only ends both directions; the descriptor stays open until the destructor or a move
    // assignment closes it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

} // namespace platform
