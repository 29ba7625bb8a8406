#pragma once
// FINS as the simulator speaks it, over UDP (one FINS frame a datagram) and FINS/TCP (the
// node handshake, then FINS frames in frames of command 2), answering from a FinsSimulatedPlc
// and applying the test faults that touch frames: --end-code with the FINS area in two
// hexadecimal digits as its device ("82:100-109=1103" answers DM100 to DM109 with 0x1103; a
// code of flags only, such as 0040, does the command and answers with its data and the flags)
// and --truncate. Delays, logging and closing are the serving loops' part.
//
// FINS/TCP client nodes: a node request for node 0 gets the lowest free node from 1 to 254 other
// than the server's own; a node request for a given node gets it when it is free. A node is
// free again once its connection has closed.
#include "tools/simulators/FinsSimulatedPlc.h"
#include "tools/simulators/PlcSimulatorFaults.h"
#include "tools/simulators/PlcSimulatorServer.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace plc {

class FinsSimulatorProtocol : public PlcSimulatorServer::Protocol {
public:
    FinsSimulatorProtocol(FinsSimulatedPlc& plc, const PlcSimulatorFaults& faults, uint8_t serverNode)
        : plc_(plc), faults_(faults), serverNode_(serverNode) {}

    // UDP: the response datagram to one datagram; empty when it is no FINS command frame.
    std::vector<uint8_t> AnswerDatagram(std::span<const uint8_t> datagram);
    // UDP --truncate: the datagram one byte short.
    static std::vector<uint8_t> TruncateDatagram(std::vector<uint8_t> datagram);

    // FINS/TCP framing, answered per connection by a session.
    long RequestSize(std::span<const uint8_t> bytes) const override;
    std::vector<uint8_t> Answer(std::span<const uint8_t> request) override;
    // A FINS frame's envelope keeps its length right, so the FINS response inside is the one
    // that comes up short; handshake frames and error notices go out whole.
    std::vector<uint8_t> Truncate(std::vector<uint8_t> reply, bool* closeAfter) const override;
    std::unique_ptr<Session> OpenSession() override;

private:
    class TcpSession;

    // The response to one FINS command frame, the --end-code faults first.
    std::vector<uint8_t> AnswerFins(std::span<const uint8_t> frame);
    // A node for a connection's node request: the node, or 0 with the error code.
    uint32_t TakeNode(uint32_t requested, uint32_t* errorCode);
    void ReleaseNode(uint32_t node);

    FinsSimulatedPlc& plc_;
    const PlcSimulatorFaults& faults_;
    const uint8_t serverNode_;
    std::mutex nodesLock_;
    std::set<uint32_t> nodesInUse_;
};

} // namespace plc
