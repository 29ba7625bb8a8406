#pragma once
// The reads of a buffered socket's reader that wait for their bytes. Once the unread bytes of
// the stream are taken, the reader receives the rest itself, through a lease of the
// connection's receiving (SocketReceiveLease), straight into the reader's buffer; what comes
// beyond it goes into the stream, received there without a copy, for the next read. So a reader
// that waits needs no other thread to receive and wake it, and its bytes are copied once.
//
// The lease stays with the reader after a read, since the next read is usually near; it goes
// back to the socket's thread when the reader waits on the data-arrived event (WaitForData), when
// a read finds nothing in time, and with the object. Where no lease can be had (a connection
// that traces its bytes, a listening single socket), the reads wait on the data-arrived event.
//
// Reader thread only.
#include "common/JexEvent.h"
#include "transport/SocketReceiveLease.h"
#include "transport/SocketReceiveStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SocketWaitingReader {
public:
    // What the reader reads from; all of it outlives the reader.
    struct Connection {
        SocketReceiveStream* stream = nullptr;
        JexEvent* dataArrived = nullptr;
        std::atomic<uint64_t>* receiveTick = nullptr;
        // A lease of the connection's receiving now; null when none can be had.
        std::function<std::unique_ptr<SocketReceiveLease>()> lease;
        // Changes whenever a new connection starts with an empty stream (0 for one connection).
        std::function<uint64_t()> connectionNumber;
        // Bytes that could not be put back (the cap, the budget, no memory): the owner warns and
        // drops the connection, as for a refused chunk.
        std::function<void(const std::string& warning)> refused;
    };
    // Bytes received into the stream beyond what a read asks for, at most.
    static constexpr uint32_t kReadAhead = 65536;

    explicit SocketWaitingReader(Connection connection) : connection_(std::move(connection)) {}
    ~SocketWaitingReader() { ReturnLease(); }
    SocketWaitingReader(const SocketWaitingReader&) = delete;
    SocketWaitingReader& operator=(const SocketWaitingReader&) = delete;

    // Exactly count bytes, waiting at most milliseconds for them; 0, with nothing taken, when
    // they do not all come in time (what came stays to be read).
    uint32_t ReadWaiting(void* buffer, uint32_t count, uint32_t milliseconds);
    // Gives receiving back and waits at most milliseconds on the data-arrived event.
    void WaitForData(uint32_t milliseconds);
    void ReturnLease() { lease_.reset(); }

private:
    using Clock = std::chrono::steady_clock;
    // Received by the lease: count bytes into buffer, filled of them there already; false when
    // they did not all come (filled then holds what did) or the lease ended.
    bool ReceiveLeased(uint8_t* buffer, uint32_t count, uint32_t& filled, Clock::time_point deadline);
    // Waits on the data-arrived event until count bytes are unread, then takes them.
    uint32_t ReadByEvents(uint8_t* buffer, uint32_t count, Clock::time_point deadline);

    Connection connection_;
    std::unique_ptr<SocketReceiveLease> lease_;
};
