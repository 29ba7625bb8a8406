#include "transport/SocketWaitingReader.h"

#include "platform/Tick.h"

#include <algorithm>
#include <optional>

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
}

} // namespace

uint32_t SocketWaitingReader::ReadWaiting(void* buffer, uint32_t count, uint32_t milliseconds) {
    if (count == 0 || buffer == nullptr) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    SocketReceiveStream& stream = *connection_.stream;
    if (stream.Read(bytes, count) == count) return count;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    if (!lease_) lease_ = connection_.lease();
    if (!lease_) return ReadByEvents(bytes, count, deadline);

    const uint64_t connection = connection_.connectionNumber();
    uint32_t filled = stream.TakeUpTo(bytes, count);
    if (ReceiveLeased(bytes, count, filled, deadline)) return count;
    // Not all came: what did goes back in front of what is unread, as if never taken (unless a
    // new connection has started meanwhile: then it belonged to the last one).
    if (filled > 0 && connection_.connectionNumber() == connection) {
        SocketReceiveStream::Refusal why;
        if (!stream.PutBack(bytes, filled, &why)) {
            connection_.refused(SocketReceiveStream::RefusalWarning(why, filled));
            return 0;
        }
    }
    // The lease ended with the time not over: the socket's thread receives again.
    if (!lease_ && Clock::now() < deadline) return ReadByEvents(bytes, count, deadline);
    return 0;
}

bool SocketWaitingReader::ReceiveLeased(uint8_t* buffer, uint32_t count, uint32_t& filled, Clock::time_point deadline) {
    SocketReceiveStream& stream = *connection_.stream;
    while (filled < count) {
        std::optional<SocketReceiveStream::AppendRoom> room;
        const int received = lease_->Receive(
            [&] {
                // Once the reader's bytes are in, whatever else is waiting goes to the stream.
                room.emplace(stream.ReserveAppend(kReadAhead));
                return SocketReceiveLease::Pieces{buffer + filled, count - filled, room->Data(), room->Size()};
            },
            [&](size_t got) {
                const auto mine = static_cast<uint32_t>(std::min<size_t>(got, count - filled));
                filled += mine;
                room->Commit(static_cast<uint32_t>(got - mine));
                connection_.receiveTick->store(platform::GetTickCount64Bit());
            });
        room.reset();
        if (received > 0) continue;
        if (received == SocketReceiveLease::kEnded) {
            lease_.reset();
            return false;
        }
        const int left = MillisecondsLeft(deadline);
        if (left <= 0) {
            // Nothing in time: the socket's thread receives (and wakes the next wait) meanwhile.
            lease_.reset();
            return false;
        }
        lease_->WaitReadable(left);
    }
    return true;
}

uint32_t SocketWaitingReader::ReadByEvents(uint8_t* buffer, uint32_t count, Clock::time_point deadline) {
    for (;;) {
        if (connection_.stream->Read(buffer, count) == count) return count;
        const int left = MillisecondsLeft(deadline);
        if (left <= 0) return 0;
        connection_.dataArrived->Wait(static_cast<uint32_t>(left));
    }
}

void SocketWaitingReader::WaitForData(uint32_t milliseconds) {
    ReturnLease();
    connection_.dataArrived->Wait(milliseconds);
}
