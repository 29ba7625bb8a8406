#include "server/OstrelFrameReader.h"

#include "common/JexXmlItem.h"
#include "platform/Tick.h"
#include "server/OstrelByteSource.h"
#include "server/OstrelFrame.h"
#include "server/OstrelItemCodec.h"

#include <chrono>
#include <semaphore>
#include <string>

namespace {

// The turns of the frames larger than the receive buffer, for the whole process.
std::counting_semaphore<OstrelFrameReader::kMaxLargeFramesAtOnce> largeFrameTurns(
    OstrelFrameReader::kMaxLargeFramesAtOnce);

// The item after L and the name; a name that leaves no room for an item is a framing error.
bool DecodePayload(const uint8_t* payload, int32_t size, JexXmlItem& message) {
    const int32_t nameLength = payload[0];
    if (nameLength >= size) return false;
    int64_t position = 1 + nameLength;
    return OstrelItemCodec::DecodeItem(payload, size, position, message);
}

} // namespace

OstrelFrameReader::OstrelFrameReader(OstrelByteSource& source, Handler& handler) : source_(source), handler_(handler) {}

void OstrelFrameReader::Step() {
    source_.WaitForData(kWaitMs);
    if (const uint64_t connection = source_.GetConnectionNumber(); connection != connection_) {
        // The stream was emptied for the new connection: its first byte starts a frame.
        connection_ = connection;
        state_ = State::Idle;
        discarding_ = false;
        warned_ = false;
    }
    switch (state_) {
    case State::Idle: StepIdle(); break;
    case State::Length: StepLength(); break;
    case State::Payload: StepPayload(); break;
    }
}

bool OstrelFrameReader::TookEveryWholeFrame() const {
    const uint32_t available = source_.GetAvailableSize();
    switch (state_) {
    case State::Idle: return discarding_ || available == 0;
    case State::Length: return available < 4;
    case State::Payload: return available < static_cast<uint32_t>(length_);
    }
    return true;
}

void OstrelFrameReader::StepIdle() {
    if ((discarding_ && !DiscardingEnded()) || source_.GetAvailableSize() == 0) {
        handler_.OnReaderIdle();
        return;
    }
    uint8_t byte = 0;
    if (!source_.Read(&byte, 1, connection_)) return;
    if (byte == OstrelFrame::kMarker) {
        state_ = State::Length;
        StartRateWindow(platform::GetTickCount64Bit());
        source_.SignalData();
        return;
    }
    source_.ClearReceived(connection_);
    discarding_ = true;
    discardStart_ = platform::GetTickCount64Bit();
}

bool OstrelFrameReader::DiscardingEnded() {
    const uint64_t now = platform::GetTickCount64Bit();
    // Silent long enough: whatever comes now starts a frame, so it is kept.
    if (SilentFor(now, kSilenceMs)) {
        discarding_ = false;
        return true;
    }
    source_.ClearReceived(connection_);
    const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(discardStart_);
    if (elapsed < 0) {
        discardStart_ = now;
        return false;
    }
    if (elapsed <= kRecoveryMs) return false;
    source_.CloseConnection();
    discarding_ = false;
    return true;
}

void OstrelFrameReader::StepLength() {
    if (source_.GetAvailableSize() >= 4) {
        uint8_t bytes[4];
        if (!source_.Read(bytes, 4, connection_)) return;
        const auto length = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                                 static_cast<uint32_t>(bytes[2]) << 16 |
                                                 static_cast<uint32_t>(bytes[3]) << 24);
        if (length <= 0 || length > OstrelFrame::kMaxPayload) {
            Drop();
            return;
        }
        length_ = length;
        state_ = State::Payload;
        source_.SignalData();
        return;
    }
    const uint64_t now = platform::GetTickCount64Bit();
    if (SilentFor(now, kLengthTimeoutMs))
        DropStalledFrame();
    else if (TooSlow(now))
        DropConnection(SlowFrameWarning());
}

void OstrelFrameReader::StepPayload() {
    if (source_.GetAvailableSize() >= static_cast<uint32_t>(length_)) {
        TakeFrame();
        return;
    }
    const uint64_t now = platform::GetTickCount64Bit();
    if (SilentFor(now, kPayloadTimeoutMs)) {
        Warn("Warning! WaitForReceivingData Timeout! state = Idle");
        DropStalledFrame();
    } else if (TooSlow(now)) {
        DropConnection(SlowFrameWarning());
    }
}

void OstrelFrameReader::TakeFrame() {
    const bool large = static_cast<uint32_t>(length_) > OstrelFrame::kBufferSize;
    if (large && !largeFrameTurns.try_acquire_for(std::chrono::milliseconds(kWaitMs))) return;
    struct Turn {
        bool held;
        ~Turn() {
            if (held) largeFrameTurns.release();
        }
    } const turn{large};
    uint8_t* payload = PayloadBuffer();
    if (payload == nullptr) {
        Warn("Warning! Memory error(WaitForReceivingData). State = Idle");
        Drop();
        return;
    }
    state_ = State::Idle;
    if (!source_.Read(payload, static_cast<uint32_t>(length_), connection_)) return;
    warned_ = false;
    try {
        JexXmlItem message;
        if (!handler_.HandleFramePayload(payload, length_) && DecodePayload(payload, length_, message))
            handler_.HandleFrameMessage(message);
    } catch (...) {
        // A message that cannot be decoded or handled is dropped alone.
    }
    // A large payload's buffer goes back to the system at once.
    large_.Release();
    source_.SignalData();
}

uint8_t* OstrelFrameReader::PayloadBuffer() {
    if (static_cast<uint32_t>(length_) <= OstrelFrame::kBufferSize) {
        // Made for the first frame, and kept: a connection that sends nothing costs no buffer.
        if (buffer_.Empty()) buffer_ = platform::PageBuffer(OstrelFrame::kBufferSize);
        if (!buffer_.Empty()) return buffer_.Data();
    }
    large_ = platform::PageBuffer(static_cast<size_t>(length_));
    return large_.Data();
}

void OstrelFrameReader::StartRateWindow(uint64_t now) {
    windowStart_ = now;
    windowBytes_ = FrameBytes();
}

bool OstrelFrameReader::TooSlow(uint64_t now) {
    const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(windowStart_);
    if (elapsed < 0) {
        StartRateWindow(now);
        return false;
    }
    if (elapsed < kRateWindowMs) return false;
    if (FrameBytes() - windowBytes_ < kRateMinBytes) return true;
    StartRateWindow(now);
    return false;
}

int64_t OstrelFrameReader::FrameBytes() const {
    // The marker, and the length once taken, are no longer in the source.
    const int64_t taken = state_ == State::Payload ? OstrelFrame::kHeaderSize : 1;
    return taken + source_.GetAvailableSize();
}

std::string OstrelFrameReader::SlowFrameWarning() {
    return "Warning! A frame came slower than " + std::to_string(kRateMinBytes) + " bytes in " +
           std::to_string(kRateWindowMs / 1000) + " s; connection dropped.";
}

void OstrelFrameReader::DropConnection(const std::string& warning) {
    Warn(warning);
    source_.CloseConnection();
    state_ = State::Idle;
}

void OstrelFrameReader::Warn(const std::string& line) {
    if (warned_) return;
    warned_ = true;
    handler_.WriteReaderTrace(line);
}

// The rest of a stalled frame can no longer be told from what follows it, and the values the frame
// carried would stay lost: a server sends a port again only when it changes, and every port only to
// a new connection. So the connection goes too, and the peer's next one brings the whole state.
void OstrelFrameReader::DropStalledFrame() {
    Drop();
    source_.CloseConnection();
}

void OstrelFrameReader::Drop() {
    source_.ClearReceived(connection_);
    state_ = State::Idle;
}

bool OstrelFrameReader::SilentFor(uint64_t now, int64_t milliseconds) {
    return SinceLastBytes(now) > milliseconds && !source_.HasBytesInSystemBuffer();
}

int64_t OstrelFrameReader::SinceLastBytes(uint64_t now) {
    const int64_t since = static_cast<int64_t>(now) - static_cast<int64_t>(source_.GetReceiveTick());
    if (since >= 0) return since;
    source_.SetReceiveTick(now);
    return 0;
}
