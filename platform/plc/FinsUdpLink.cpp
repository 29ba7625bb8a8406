/*
 * Carries FINS frames as datagrams on a connected UDP socket, with PlcReconnectGate deciding when
 * a lost link may reopen. Open resolves the host and connects, and marks the gate lost on failure.
 * EnsureOpen reopens only when the gate allows. Exchange sends one datagram and reads until it
 * gets a matching response or hits the deadline, and calls Lose on any socket error.
 */
#include "platform/plc/FinsUdpLink.h"

#include "platform/TcpSocket.h"
#include "platform/plc/PlcLinkResult.h"

#include <arpa/inet.h>
#include <chrono>

namespace plc {

FinsUdpLink::FinsUdpLink(std::string host, uint16_t port, int localNode)
    : host_(std::move(host)), port_(port), localNode_(localNode) {}

int FinsUdpLink::Open() {
    // The old socket is dropped first, so a failed reopen leaves the link closed.
    Close();
    uint32_t address = 0;
    platform::UdpSocket socket = platform::UdpSocket::Create();
    if (!platform::ResolveIpv4(host_, &address) || !socket.Connect(address, port_)) {
        gate_.MarkLost();
        return kConnectFailed;
    }
    sourceNode_ = localNode_ >= 0 ? static_cast<uint8_t>(localNode_)
                                  : static_cast<uint8_t>(ntohl(socket.LocalAddress()) & 0xFF);
    socket_ = std::move(socket);
    gate_.MarkConnected();
    return kOk;
}

void FinsUdpLink::Close() { socket_ = platform::UdpSocket(); }

int FinsUdpLink::EnsureOpen() {
    if (socket_.IsValid()) return kOk;
    return gate_.MayConnect() ? Open() : kLinkLost;
}

void FinsUdpLink::Lose() {
    Close();
    gate_.MarkLost();
}

int FinsUdpLink::Exchange(const std::vector<uint8_t>& command, const ResponseFilter& isOurs, int timeoutMs,
                          FinsResponseFrame* response) {
    if (!socket_.IsValid()) return kLinkLost;
    if (!socket_.Send(command.data(), command.size())) {
        Lose();
        return kLinkLost;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The buffer is sized to the largest datagram, so any datagram received fits.
    datagram_.resize(platform::UdpSocket::kMaxDatagram);
    for (;;) {
        const int received = socket_.ReceiveWaiting(datagram_.data(), datagram_.size());
        // -1 is a socket error. Other negative values mean nothing is waiting yet and fall through
        // to the deadline check.
        if (received == -1) {
            Lose();
            return kLinkLost;
        }
        if (received >= 0) {
            if (DecodeFinsResponse(datagram_.data(), static_cast<size_t>(received), response) && isOurs(*response))
                return kOk;
            // A datagram that fails to decode, or carries another sid or command, is skipped and
            // the next one is read.
            continue;  // not ours: dropped
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return kTimeout;
        // Waits no longer than the time left, then reads again; once left reaches 0 the call ends
        // with kTimeout.
        socket_.WaitReadable(static_cast<int>(left));
    }
}

} // namespace plc
