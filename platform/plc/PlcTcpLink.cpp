#include "platform/plc/PlcTcpLink.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/plc/PlcLinkResult.h"

namespace plc {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Bytes asked of the socket per receive: enough for any reply of the PLC protocols in one go,
// and more than the reply, so that bytes past it show at once.
constexpr size_t kReceiveChunk = 4096;

} // namespace

PlcTcpLink::~PlcTcpLink() = default;

void PlcTcpLink::SetTarget(const std::string& host, uint16_t port) {
    Close();
    host_ = host;
    port_ = port;
}

int PlcTcpLink::Connect() {
    Close();
    if (!IsConfigured()) return kNotConfigured;
    uint32_t address = 0;
    auto socket = std::make_unique<platform::TcpSocket>(platform::TcpSocket::Create());
    if (!platform::ResolveIpv4(host_, &address) || !socket->IsValid() ||
        !socket->Connect(address, port_, kConnectTimeoutMs, nullptr)) {
        gate_.MarkLost();
        return kConnectFailed;
    }
    socket->SetNoDelay();
    socket_ = std::move(socket);
    gate_.MarkConnected();
    if (onConnected_) {
        const int greeted = onConnected_();
        if (greeted != kOk) {
            if (socket_) Lose();
            return greeted;
        }
    }
    return kOk;
}

int PlcTcpLink::EnsureConnected() {
    if (socket_) return kOk;
    if (!IsConfigured()) return kNotConfigured;
    if (!gate_.MayConnect()) return kLinkLost;
    return Connect();
}

void PlcTcpLink::Close() {
    socket_.reset();
    gate_.MarkConnected();
}

void PlcTcpLink::Lose() {
    socket_.reset();
    gate_.MarkLost();
}

int PlcTcpLink::Exchange(std::span<const uint8_t> request, const Measure& measure, std::vector<uint8_t>& reply) {
    reply.clear();
    if (!IsConfigured()) return kNotConfigured;
    const int connected = EnsureConnected();
    if (connected != kOk) return connected;

    // Whatever is waiting now belongs to no request of ours: drop it before asking. A peer that
    // keeps sending is out of step and gets no longer than a reply would, or the device's cycle
    // and its stop would wait for as long as the stream lasts.
    const auto drainDeadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
    uint8_t stale[kReceiveChunk];
    for (;;) {
        const int waiting = socket_->ReceiveWaiting(stale, sizeof stale);
        if (waiting == -2) break;
        if (waiting <= 0) {
            Lose();  // end of stream or an error: the peer has gone
            return kLinkLost;
        }
        if (Clock::now() >= drainDeadline) {
            Lose();
            return kBadReply;
        }
    }

    if (!socket_->SendAll(request.data(), request.size(), replyTimeoutMs_)) {
        Lose();
        return kLinkLost;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
    for (;;) {
        const ReplyExtent extent = measure(std::span<const uint8_t>(reply.data(), reply.size()));
        if (extent.state == ReplyExtent::State::kBad) {
            Lose();
            return kBadReply;
        }
        if (extent.state == ReplyExtent::State::kComplete && reply.size() >= extent.size) {
            if (reply.size() == extent.size) return kOk;
            Lose();  // more than the reply: the stream is out of step
            return kBadReply;
        }
        if (!socket_->WaitReadable(MillisecondsLeft(deadline))) {
            Lose();
            return kTimeout;
        }
        const size_t have = reply.size();
        const size_t want = std::max(kReceiveChunk, extent.size > have ? extent.size - have + 1 : 0);
        reply.resize(have + want);
        const int received = socket_->Receive(reply.data() + have, want);
        reply.resize(have + static_cast<size_t>(std::max(received, 0)));
        if (received <= 0) {
            const bool partial = !reply.empty();
            Lose();
            // A reply that the end of the stream cut short is a bad reply; no reply at all
            // means the link went away.
            return partial && received == 0 ? kBadReply : kLinkLost;
        }
    }
}

} // namespace plc
