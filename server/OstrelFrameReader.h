#pragma once
// The receiving side of a link connection: takes frames out of the connection's received bytes
// and hands each decoded message on. One pass (Step) waits at most 10 ms for data and then acts
// on the state:
//   Idle     nothing waiting: the handler may send. A marker leads to Length.
//   Length   four bytes: N, checked (0 < N <= the frame cap), leads to Payload.
//   Payload  N bytes taken, the item decoded and handed on; back to Idle.
// A frame that stalls is dropped with everything received, and with its connection: more than
// 1000 ms without bytes in Length, more than 3000 ms in Payload (bytes that wait in the system for
// the receiving thread count as arrived: a process that stood still must not take its own pause for
// the peer's). A frame
// that trickles in is dropped with its connection: once begun, it must get at least kRateMinBytes
// in each kRateWindowMs, which the slowest line a server runs on passes easily; otherwise one byte
// now and then would hold the connection and its memory for good. Time that comes out negative (the
// tick count wrapped) restarts that measurement.
//
// The reader's warnings (a stalled frame, one that trickles in, no memory for a payload) reach
// the handler once per run of failures of the connection; a frame taken ends the run.
//
// A payload goes into the receive buffer allocated for the first frame, or, when it is larger,
// into one of its own that goes back to the system as soon as the frame is handled (after a
// failed read, with the next large frame). Decoding is bounded for the whole frame
// (OstrelItemCodec). Every connection has a reader of its own, so frames larger
// than the receive buffer take turns, one at a time in the process (kMaxLargeFramesAtOnce):
// each may hold its payload and a decoded tree outside the connections' receive budget. One
// that finds no turn waits, still in its connection's received bytes, and tries again at each
// step.
//
// A byte where a frame should begin means the position in the stream is lost. Everything
// received is discarded from then on until the line has been silent for more than 1000 ms, so
// that the next bytes start a frame. A sender that never pauses that long (a server sends
// changed values every 100 ms) would keep the reader deaf for good, so when no such silence
// comes within 3000 ms the connection is dropped: the client side connects again and receives
// a full set of values. A new connection (its stream starts empty) also ends a frame begun on
// the last one, and any discarding, at once.
#include "platform/PageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

class JexXmlItem;
class OstrelByteSource;

class OstrelFrameReader {
public:
    enum class State { Idle, Length, Payload };

    static constexpr uint32_t kWaitMs = 10;
    static constexpr int64_t kLengthTimeoutMs = 1000;
    static constexpr int64_t kPayloadTimeoutMs = 3000;
    // Silence that ends discarding after a stray byte, and the time it has to come.
    static constexpr int64_t kSilenceMs = 1000;
    static constexpr int64_t kRecoveryMs = 3000;
    // The least a frame that has begun must get in each window.
    static constexpr int64_t kRateWindowMs = 30000;
    static constexpr int64_t kRateMinBytes = 1024;
    static constexpr std::ptrdiff_t kMaxLargeFramesAtOnce = 1;

    class Handler {
    public:
        virtual ~Handler() = default;
        // A decoded message, on the reader's thread.
        virtual void HandleFrameMessage(JexXmlItem& message) = 0;
        // A frame's payload (L, name, item) before it is decoded: true when the handler has taken
        // the message from the bytes themselves; it is then not decoded.
        virtual bool HandleFramePayload(const uint8_t*, int32_t) { return false; }
        // Nothing waits to be read: the time to send what is queued.
        virtual void OnReaderIdle() = 0;
        virtual void WriteReaderTrace(const std::string& line) = 0;
    };

    // The source and handler must outlive the reader. A reader
    // follows its source's connections (GetConnectionNumber), so it may serve one connection
    // after another.
    OstrelFrameReader(OstrelByteSource& source, Handler& handler);

    void Step();
    State GetState() const { return state_; }
    // True while bytes are discarded after a stray byte.
    bool IsDiscarding() const { return discarding_; }
    // Every whole frame the source holds has been taken: what is left, if anything, is the start
    // of a frame whose other bytes have not come (or bytes being discarded). Reader thread.
    bool TookEveryWholeFrame() const;

private:
    void StepIdle();
    void StepLength();
    void StepPayload();
    // While discarding: false as long as it goes on.
    bool DiscardingEnded();
    void TakeFrame();
    // Drops everything received and goes back to Idle.
    void Drop();
    void DropStalledFrame();
    // True when no bytes have arrived for more than that long. Bytes the system holds for the
    // receiving thread have arrived, however long this process stood still before that thread
    // got to them, so the line is not silent while there are any.
    bool SilentFor(uint64_t now, int64_t milliseconds);
    // Milliseconds since the last bytes arrived.
    int64_t SinceLastBytes(uint64_t now);
    // Where a payload of length_ bytes goes; null when no buffer can be had.
    uint8_t* PayloadBuffer();
    // The frame has begun: its rate is measured from now.
    void StartRateWindow(uint64_t now);
    // True when the frame got too few bytes in the window that has just ended.
    bool TooSlow(uint64_t now);
    // Bytes of the current frame received so far.
    int64_t FrameBytes() const;
    // Drops the frame and the connection, after a warning.
    void DropConnection(const std::string& warning);
    static std::string SlowFrameWarning();
    // The warning, unless this run of failures has had one.
    void Warn(const std::string& line);

    OstrelByteSource& source_;
    Handler& handler_;
    State state_ = State::Idle;
    uint64_t connection_ = 0;
    int32_t length_ = 0;
    bool discarding_ = false;
    uint64_t discardStart_ = 0;
    uint64_t windowStart_ = 0;
    int64_t windowBytes_ = 0; // FrameBytes() when the window began
    bool warned_ = false;
    platform::PageBuffer buffer_;
    platform::PageBuffer large_;
};
