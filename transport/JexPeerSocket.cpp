#include "transport/JexPeerSocket.h"

#include "transport/SocketChunk.h"

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

// Connection ids: a process-wide counter that skips 0 and every id still in use, so an id
// names one live connection even after the counter wraps.
class ConnectionIds {
public:
    static uint32_t Acquire() {
        std::lock_guard<std::mutex> guard(Mutex());
        uint32_t& next = Next();
        for (;;) {
            ++next;
            if (next != 0 && Live().insert(next).second) return next;
        }
    }
    static void Release(uint32_t id) {
        std::lock_guard<std::mutex> guard(Mutex());
        Live().erase(id);
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static uint32_t& Next() {
        static uint32_t next = 0;
        return next;
    }
    static std::set<uint32_t>& Live() {
        static std::set<uint32_t> live;
        return live;
    }
};

// The text of the exception being handled (called inside a catch block).
std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

JexPeerSocket::JexPeerSocket(platform::TcpSocket socket)
    : socket_(std::move(socket)), connectionId_(ConnectionIds::Acquire()) {}

JexPeerSocket::~JexPeerSocket() {
    Terminate();
    ConnectionIds::Release(connectionId_);
}

void JexPeerSocket::Start() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    // A connection closed before its start still gets its thread: the thread sees the shut-down
    // socket at once and raises ClosedEvent, so its owner hears of the end like any other.
    if (started_ || !socket_.IsValid()) return;
    started_ = true;
    if (GetThreadId() != 0) self_ = weak_from_this().lock();
    JexThread::Start();
}

void JexPeerSocket::Terminate() {
    Close();
    bool started;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        started = started_;
        started_ = true; // no Start from here on
    }
    // On the receive thread itself the loop ends by itself once the socket is shut down.
    if (started && !WorkerExit::IsCurrentThread(*this)) {
        Stop();
        exit_.Wait(*this);
    }
}

void JexPeerSocket::Send(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || bytes == nullptr || !socket_.IsValid()) return;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (closed_) return;
    }
    bool sent;
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        sent = socket_.SendAll(bytes, count, kSendTimeoutMs);
    }
    // A send cut short leaves the peer in the middle of a message: drop the connection so
    // that both ends start afresh.
    if (!sent) Close();
}

void JexPeerSocket::Close() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (closed_) return;
    closed_ = true;
    socket_.Shutdown();
}

void JexPeerSocket::WakeForStop() {
    // Nobody reads this connection any more: its end wakes the receive thread.
    Close();
}

bool JexPeerSocket::WaitReadable(int milliseconds) {
    return socket_.WaitReadable(milliseconds);
}

void JexPeerSocket::Execute() {
    const auto exitToken = exit_.Enter();
    // Dropped last of all, after the closed event: the peer may be freed here, on its own thread.
    std::shared_ptr<JexPeerSocket> self = std::move(self_);
    try {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunkSize]);
        bool open = buffer != nullptr && socket_.IsValid();
        while (open && !Terminated()) {
            if (!WaitReadable(platform::TcpSocket::kNoTimeLimit)) continue;
            // Everything waiting, chunk by chunk, then wait again.
            for (;;) {
                // Closed meanwhile (an owner that gave the connection up): what is still
                // waiting is not this connection's to deliver any more.
                SocketChunk chunk(socket_, kChunkSize, [this] { return !closed_; });
                ChunkEvent.Invoke(connectionId_, chunk);
                const int received =
                    chunk.Taken() ? chunk.Result() : socket_.ReceiveWaiting(buffer.get(), kChunkSize);
                if (received == -2) break;
                if (received <= 0) {
                    Close();
                    open = false;
                    break;
                }
                if (closed_) {
                    open = false;
                    break;
                }
                connected_ = true;
                if (!chunk.Taken()) DataReadEvent.Invoke(connectionId_, buffer.get(), static_cast<uint32_t>(received));
                // A short chunk took all that was waiting: wait again rather than ask for nothing.
                if (Terminated() || static_cast<uint32_t>(received) < kChunkSize) break;
            }
        }
    } catch (...) {
        // The connection ends here, as if the peer had closed it: say why, once.
        LogEvent.Invoke("Warning! Connection " + std::to_string(connectionId_) + " failed (" + CurrentExceptionText() +
                        "); connection closed.");
    }
    // Nobody reads this connection any more.
    Close();
    connected_ = false;
    // The very last act: the owner may delete this peer inside the event.
    ClosedEvent.Invoke(this);
}
