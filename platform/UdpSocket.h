#pragma once
// One IPv4 datagram socket and the few system calls the datagram links make on it.
//
// The object owns its descriptor and closes it when destroyed. Nothing here throws: failures
// show as an invalid socket, a false result or a negative count.
#include <cstddef>
#include <cstdint>

namespace platform {

class UdpSocket {
public:
    // The largest datagram a receive takes in one piece.
    static constexpr size_t kMaxDatagram = 65536;

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // A new IPv4 datagram socket (close-on-exec); invalid when none could be made.
    static UdpSocket Create();

    bool IsValid() const { return fd_ >= 0; }

    // Binds to one local address (network byte order) and port (0 lets the system choose).
    bool Bind(uint32_t address, uint16_t port);
    // Fixes the peer: sends go to it and only its datagrams are received. An error the peer's
    // host reports (no one listening there) then shows as a failed receive.
    bool Connect(uint32_t address, uint16_t port);
    uint16_t LocalPort() const;
    // The local address (network byte order), 0 when unknown.
    uint32_t LocalAddress() const;

    // True when a receive would not block (a datagram or a pending error) within timeoutMs.
    bool WaitReadable(int timeoutMs) const;
    // To the connected peer: true when the whole datagram went out.
    bool Send(const void* bytes, size_t count);
    bool SendTo(const void* bytes, size_t count, uint32_t address, uint16_t port);
    // One datagram (its bytes beyond size are lost): its length (0 allowed), -1 on an error,
    // -2 when nothing is waiting.
    int ReceiveWaiting(void* buffer, size_t size);
    // As ReceiveWaiting, also giving the sender's address (network byte order) and port.
    int ReceiveWaitingFrom(void* buffer, size_t size, uint32_t* address, uint16_t* port);

    // Wakes a thread blocked in WaitReadable. Thread-safe.
    void Shutdown();

private:
    explicit UdpSocket(int descriptor) : fd_(descriptor) {}

    int fd_ = -1;
};

} // namespace platform
