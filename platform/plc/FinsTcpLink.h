#pragma once
// FINS over TCP: a PlcTcpLink that greets the PLC with the node-address handshake after every
// connect (asking for node 0, so the PLC assigns ours) and then carries each FINS frame in a "FINS"
// frame of command 2, our frames naming the assigned node as their source. A failed handshake (an
// error code, an error notice, a reply of the wrong form or none) fails the open with
// kConnectFailed (kLinkLost when the PLC closes instead of replying) and closes the connection.
// Once connected, anything but the response asked for (an error notice, a frame of another command,
// another service id) is a bad reply and closes the connection, since the stream can no longer be
// trusted.
#include "platform/plc/FinsLink.h"
#include "platform/plc/PlcTcpLink.h"

#include <cstdint>
#include <string>

namespace plc {

class FinsTcpLink : public FinsLink {
public:
    // replyTimeoutMs bounds the handshake's reply as well.
    FinsTcpLink(const std::string& host, uint16_t port, int replyTimeoutMs);

    int Open() override;
    int EnsureOpen() override;
    void Close() override { tcp_.Close(); }
    bool IsOpen() const override { return tcp_.IsConnected(); }
    uint8_t SourceNode() const override { return sourceNode_; }
    int Exchange(const std::vector<uint8_t>& command, const ResponseFilter& isOurs, int timeoutMs,
                 FinsResponseFrame* response) override;

private:
    // The link's greeting, run on every new connection.
    int Handshake();

    PlcTcpLink tcp_;
    uint8_t sourceNode_ = 0;
    std::vector<uint8_t> reply_;
};

} // namespace plc
