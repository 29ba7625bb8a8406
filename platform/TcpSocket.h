#pragma once
// One IPv4 TCP socket and the few system calls the socket classes make on it.
//
// The object owns its descriptor and closes it when destroyed, never earlier: other threads
// that still use it (a blocked accept, receive or send) are woken with Shutdown instead, so
// no call can ever reach a descriptor number that was closed and handed out again. Owners
// that share a socket between threads hold it through a std::shared_ptr.
//
// Nothing here throws or reports more than a result: failures show as an invalid socket, a
// false result or a count of 0 or less; where a caller may want to say why, the call also
// gives the system's error number (platform::SystemErrorText words it). Sends never raise SIGPIPE. Waits take milliseconds; a
// negative wait (kNoTimeLimit) lasts until the awaited thing happens or the socket is shut
// down.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class TcpSocket {
public:
    // Socket buffer sizes, each way.
    static constexpr int kBufferSize = 0x80000;
    static constexpr int kNoTimeLimit = -1;

    TcpSocket() = default;
    explicit TcpSocket(int descriptor) : fd_(descriptor) {}
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // A new blocking IPv4 stream socket (close-on-exec); invalid when none could be made.
    static TcpSocket Create();

    bool IsValid() const { return fd_ >= 0; }

    void SetReuseAddress();
    // SO_RCVBUF first, then SO_SNDBUF.
    void SetBufferSizes(int bytes);
    // Binds to every local address on the port (0 lets the system choose), or to one IPv4
    // address (network byte order; 0 is every address). On failure *error, when given, is the
    // system's error number.
    bool Bind(uint16_t port, uint32_t address = 0, int* error = nullptr);
    // How long a connection that carries nothing may go before the system asks the other end
    // whether it is still there, how often it asks again, and after how many unanswered asks
    // the connection fails (its receive reports an error).
    struct KeepAlive {
        int idleSeconds = 10;
        int intervalSeconds = 5;
        int probes = 3;
    };
    // Makes a connection whose other end vanished without a word (its machine lost power, or a
    // cut outlasted its own retries) fail within the keep-alive times instead of waiting
    // forever. Idle links between servers need it: nothing else would ever notice.
    void SetKeepAlive();
    // The times every later SetKeepAlive uses (process-wide; tests shorten them).
    static void SetKeepAliveTimes(KeepAlive times);
    static KeepAlive KeepAliveTimes();
    // Sends small writes at once instead of gathering them (TCP_NODELAY), for request/reply links.
    void SetNoDelay();
    // Listens with the system's largest backlog; the socket no longer blocks in accept.
    bool Listen(int* error = nullptr);
    // The local port, 0 when unknown.
    uint16_t LocalPort() const;

    // Waits up to timeoutMs for a connection and accepts it. An invalid result with
    // *failed false means nothing came (or the socket was shut down); *failed true means the
    // call itself failed (for example no descriptor was left), and *error, when given, says why.
    TcpSocket Accept(int timeoutMs, bool* failed, int* error = nullptr);

    // Connects to an IPv4 address (network byte order) and port, waiting at most timeoutMs;
    // cancelled is asked about every 50 ms and ends the wait when it returns true.
    // The socket is blocking again afterwards. On failure *error, when given, is the system's
    // error number (ETIMEDOUT when the time ran out, ECANCELED when cancelled). A connection
    // that met itself (nobody listens, and this end got the target's own port) is refused.
    bool Connect(uint32_t address, uint16_t port, int timeoutMs, const std::function<bool()>& cancelled,
                 int* error = nullptr);

    // True when a receive would not block: bytes, end of stream or an error.
    bool WaitReadable(int timeoutMs) const;
    // Bytes received (> 0), 0 at the end of the stream, -1 on an error.
    int Receive(void* buffer, size_t size);
    // As Receive, but -2 at once when nothing is waiting.
    int ReceiveWaiting(void* buffer, size_t size);
    // Bytes the system has received on the socket that no receive has taken yet.
    size_t BytesWaiting() const;
    // Sends every byte. Gives up (false) on an error, or when not one byte could be sent for
    // timeoutMs while this process ran; what was not sent is then lost.
    bool SendAll(const void* bytes, size_t count, int timeoutMs);
    // The longest single wait for room of SendAll: a stop of the process costs at most this much
    // of its time-out.
    static constexpr int kRoomWaitSliceMs = 100;

    // Ends both directions; wakes every thread blocked on the socket. Thread-safe.
    void Shutdown();

private:
    int fd_ = -1;
};

// Shuts a shared socket down and lets go of it, then waits up to waitMs for its other holders
// (threads woken by the shutdown) to let go too, so that its descriptor, and the port it was
// bound to, is normally closed on return.
void ShutdownAndRelease(std::shared_ptr<TcpSocket>& socket, int waitMs);

// Resolves a host name or dotted address to its first IPv4 address (network byte order);
// an empty name is the local machine, "127.0.0.1".
bool ResolveIpv4(const std::string& host, uint32_t* address);

// Replaces the name look-up of ResolveIpv4 (null restores the system's), so that tests do not
// depend on the machine's resolver.
using ResolveIpv4Function = bool (*)(const std::string& name, uint32_t* address);
void SetResolveIpv4FunctionForTest(ResolveIpv4Function function);

} // namespace platform
