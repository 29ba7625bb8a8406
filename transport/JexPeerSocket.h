#pragma once
// One connection handed over by an accepting socket, with a receive thread that reports every
// received chunk (at most 65,536 bytes) through DataReadEvent, unless its owner took the chunk
// when ChunkEvent offered it, and, as its very last act, that
// the connection is gone through ClosedEvent. The owner may delete the peer inside that event.
//
// Close only shuts the connection down (waking the receive thread and any send); the
// descriptor itself is closed when the peer is destroyed, after its thread has ended. A quiet
// connection costs nothing: the receive thread sleeps until data, the connection's end or a
// stop (which shuts the connection down) wakes it. An unexpected error of the receive loop ends
// the connection like its end does, after one warning through LogEvent.
#include "common/JexCriticalSection.h"
#include "common/JexThread.h"
#include "platform/TcpSocket.h"
#include "transport/JexCppEvent.h"
#include "transport/WorkerExit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Owners hold peers through std::shared_ptr: a running receive thread then keeps its own
// reference, so the peer outlives every call of its thread even when the owner lets go of it
// from inside one of its events.
class JexPeerSocket : public JexThread, public std::enable_shared_from_this<JexPeerSocket> {
public:
    // Longest wait for room in the send buffer before a send gives up and drops the connection.
    static constexpr int kSendTimeoutMs = 3000;
    static constexpr uint32_t kChunkSize = 65536;

    // Takes over a connected socket. The receive thread waits for Start.
    explicit JexPeerSocket(platform::TcpSocket socket);
    ~JexPeerSocket() override;

    // Offered each chunk before DataReadEvent: a chunk taken here is not reported there.
    JexPeerSocketChunkEvent ChunkEvent;
    JexPeerSocketDataReadEvent DataReadEvent;
    JexPeerSocketConnectionEvent ClosedEvent;
    // The warning of a receive loop that failed, on the receive thread, before ClosedEvent.
    JexSocketLogEvent LogEvent;

    // Starts the receive thread once (never after Terminate); on a connection closed already it
    // ends at once and raises ClosedEvent.
    void Start();
    // Sends every byte, blocking while the socket's buffer is full. Sends of one peer do not
    // interleave. A send that fails or times out shuts the connection down; the rest is lost.
    void Send(const uint8_t* bytes, uint32_t count);
    // Shuts the connection down; no data event follows (not even for bytes received already),
    // and the receive thread ends and raises ClosedEvent.
    void Close();
    // Shuts the connection down and waits until the receive thread has ended, closed event
    // included (on the receive thread itself it cannot wait and does not).
    void Terminate();
    // True from construction until the receive thread ends.
    bool IsConnected() const { return connected_; }
    // True while bytes have arrived that the receive thread has not taken yet.
    bool HasBytesInSystemBuffer() const { return socket_.BytesWaiting() > 0; }
    // Tells when the receive thread has ended for good (the peer may be gone by then).
    const WorkerExit& GetWorkerExit() const { return exit_; }
    // Process-wide nonzero number, unique among the live connections.
    uint32_t GetConnectionId() const { return connectionId_; }

protected:
    void Execute() override;
    void WakeForStop() override;
    // Waits until bytes (or the connection's end) can be read; false after the time.
    virtual bool WaitReadable(int milliseconds);

private:
    std::atomic<bool> connected_{true};
    platform::TcpSocket socket_;
    JexCriticalSection lock_;
    std::atomic<bool> closed_{false}; // written under lock_
    bool started_ = false; // guarded by lock_
    std::mutex sendMutex_;
    std::shared_ptr<JexPeerSocket> self_; // handed to the receive thread by Start
    uint32_t connectionId_;
    WorkerExit exit_;
};
