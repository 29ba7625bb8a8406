#pragma once
// FINS over UDP: one connected datagram socket to the PLC. Every datagram that is not the
// response asked for (a late response to an earlier request, a stray datagram) is dropped and
// the wait goes on. A time-out leaves the socket open, so such late responses are still taken
// off it and dropped; only an error of the socket itself (the PLC's host reports no one
// listening, for example) closes it.
#include "platform/UdpSocket.h"
#include "platform/plc/FinsLink.h"
#include "platform/plc/PlcReconnectGate.h"

#include <cstdint>
#include <string>

namespace plc {

class FinsUdpLink : public FinsLink {
public:
    // localNode: the source node our frames name; below 0, the last byte of the local address
    // the socket sends from.
    FinsUdpLink(std::string host, uint16_t port, int localNode);

    int Open() override;
    int EnsureOpen() override;
    void Close() override;  // no loss: the next exchange may open at once
    bool IsOpen() const override { return socket_.IsValid(); }
    uint8_t SourceNode() const override { return sourceNode_; }
    int Exchange(const std::vector<uint8_t>& command, const ResponseFilter& isOurs, int timeoutMs,
                 FinsResponseFrame* response) override;

private:
    void Lose();

    std::string host_;
    uint16_t port_;
    int localNode_;
    uint8_t sourceNode_ = 0;
    platform::UdpSocket socket_;
    PlcReconnectGate gate_;
    std::vector<uint8_t> datagram_;
};

} // namespace plc
