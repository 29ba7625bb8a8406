/*
 * Carries FINS frames over a PlcTcpLink. Each connect is followed by a node-address handshake,
 * registered as the link's on-connected callback. Each exchange wraps the command in a FINS/TCP
 * send frame and accepts only the matching response. Both paths give PlcTcpLink a measuring
 * function that reports whether the received bytes hold a whole frame and marks a frame of the
 * wrong kind as bad. reply_ is the receive buffer that both paths share.
 */
#include "platform/plc/FinsTcpLink.h"

#include "platform/plc/PlcLinkResult.h"

namespace plc {

namespace {

using Extent = PlcTcpLink::ReplyExtent;

// The FINS/TCP frame at the front of the received bytes, when it is whole.
Extent MeasureFrame(std::span<const uint8_t> received, FinsTcpFrame* frame) {
    size_t consumed = 0;
    switch (DecodeFinsTcpFrame(received.data(), received.size(), frame, &consumed)) {
    case FinsTcpDecode::kNeedMore: return Extent::NeedMore();
    case FinsTcpDecode::kBroken: return Extent::Bad();
    case FinsTcpDecode::kFrame: break;
    }
    return Extent::Complete(consumed);
}

// Nodes 1 to 254 are the nodes a FINS network can address.
bool IsNode(uint32_t node) { return node >= 1 && node <= 254; }

} // namespace

FinsTcpLink::FinsTcpLink(const std::string& host, uint16_t port, int replyTimeoutMs) {
    tcp_.SetTarget(host, port);
    tcp_.SetReplyTimeoutMs(replyTimeoutMs);
    // Registers Handshake as the greeting run after each connect; its result is mapped as shown
    // below.
    tcp_.SetOnConnected([this] { return Handshake(); });
}

int FinsTcpLink::Open() { return tcp_.Connect(); }

int FinsTcpLink::EnsureOpen() { return tcp_.EnsureConnected(); }

int FinsTcpLink::Handshake() {
    uint32_t clientNode = 0;
    auto measure = [&clientNode](std::span<const uint8_t> received) {
        FinsTcpFrame frame;
        const Extent extent = MeasureFrame(received, &frame);
        if (extent.state != Extent::State::kComplete) return extent;
        uint32_t serverNode = 0;
        // The assigned node must fit SA1 as 1..254; a reply that assigns 0 or 255 is refused as
        // bad.
        if (!DecodeFinsNodeReply(frame, &clientNode, &serverNode) || !IsNode(clientNode)) return Extent::Bad();
        return extent;
    };
    const int result = tcp_.Exchange(EncodeFinsNodeRequest(0), measure, reply_);
    if (result == kOk) {
        // IsNode has already bounded clientNode to 1..254, so this cast is exact.
        sourceNode_ = static_cast<uint8_t>(clientNode);
        return kOk;
    }
    // The connection is gone either way; a handshake that failed on it failed the connect.
    return result == kTimeout || result == kBadReply ? kConnectFailed : result;
}

int FinsTcpLink::Exchange(const std::vector<uint8_t>& command, const ResponseFilter& isOurs, int timeoutMs,
                          FinsResponseFrame* response) {
    if (!tcp_.IsConnected()) return kLinkLost;
    // The timeout is applied on every exchange, so a SetReplyTimeoutMs on the client takes effect
    // on the next call.
    tcp_.SetReplyTimeoutMs(timeoutMs);
    auto measure = [&](std::span<const uint8_t> received) {
        FinsTcpFrame frame;
        const Extent extent = MeasureFrame(received, &frame);
        if (extent.state != Extent::State::kComplete) return extent;
        // DecodeFinsResponse fills *response before isOurs is asked, so a rejected response still
        // overwrites it.
        if (frame.command != kFinsTcpFrameSend || frame.errorCode != 0 ||
            !DecodeFinsResponse(frame.data.data(), frame.data.size(), response) || !isOurs(*response))
            return Extent::Bad();
        return extent;
    };
    return tcp_.Exchange(EncodeFinsTcpFrame(kFinsTcpFrameSend, 0, command), measure, reply_);
}

} // namespace plc
