/*
 * Serves FINS from a shared FinsSimulatedPlc over UDP, where each datagram is answered on its own,
 * and over FINS/TCP, where each connection gets a TcpSession that runs the node handshake before
 * it unwraps send frames. Both paths end in AnswerFins, which checks memory-area reads and writes
 * against the --end-code faults before passing the frame to the PLC. Client nodes live in one set
 * under nodesLock_: TakeNode assigns them and a session's destructor hands its node back through
 * ReleaseNode. Truncate and TruncateDatagram drop one byte of a reply for --truncate.
 */
#include "tools/simulators/FinsSimulatorProtocol.h"

#include <string>

namespace plc {

namespace {

constexpr uint32_t kLowestNode = 1;
constexpr uint32_t kHighestNode = 254;

std::string AreaName(uint8_t area) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Two upper-case hexadecimal digits, high nibble first: area 0x82 gives "82", the form the
    // --end-code device takes.
    return {kDigits[area >> 4], kDigits[area & 0x0F]};
}

// An error notice carries only its error code and no data.
std::vector<uint8_t> ErrorNotice(uint32_t errorCode) { return EncodeFinsTcpFrame(kFinsTcpErrorNotice, errorCode, {}); }

} // namespace

// One FINS/TCP connection: the client's node once the handshake has given it one.
class FinsSimulatorProtocol::TcpSession : public PlcSimulatorServer::Protocol::Session {
public:
    explicit TcpSession(FinsSimulatorProtocol& protocol) : protocol_(protocol) {}
    ~TcpSession() override {
        // Node 0 means the handshake never granted a node, so there is nothing to hand back.
        if (node_ != 0) protocol_.ReleaseNode(node_);
    }

    std::vector<uint8_t> Answer(std::span<const uint8_t> request) override {
        FinsTcpFrame frame;
        size_t consumed = 0;
        // RequestSize has already framed the bytes, so anything that is not one whole frame gets
        // no reply.
        if (DecodeFinsTcpFrame(request.data(), request.size(), &frame, &consumed) != FinsTcpDecode::kFrame)
            return {};
        uint32_t requested = 0;
        if (DecodeFinsNodeRequest(frame, &requested)) {
            // A second node request on the same connection is refused, and the node granted first
            // stays.
            if (node_ != 0) return ErrorNotice(kFinsTcpErrorUnsupported);
            uint32_t errorCode = 0;
            node_ = protocol_.TakeNode(requested, &errorCode);
            // TakeNode sets errorCode only when it returns 0.
            if (node_ == 0) return ErrorNotice(errorCode);
            return EncodeFinsNodeReply(node_, protocol_.serverNode_);
        }
        // FINS frames are answered only after the handshake; before it, or for any other command,
        // an unsupported notice goes back.
        if (frame.command != kFinsTcpFrameSend || node_ == 0) return ErrorNotice(kFinsTcpErrorUnsupported);
        std::vector<uint8_t> response = protocol_.AnswerFins(frame.data);
        // An empty answer means the data was no FINS command frame; the client gets a notice
        // instead of silence.
        if (response.empty()) return ErrorNotice(kFinsTcpErrorUnsupported);
        return EncodeFinsTcpFrame(kFinsTcpFrameSend, 0, response);
    }

private:
    FinsSimulatorProtocol& protocol_;
    uint32_t node_ = 0;
};

std::vector<uint8_t> FinsSimulatorProtocol::AnswerDatagram(std::span<const uint8_t> datagram) {
    return AnswerFins(datagram);
}

std::vector<uint8_t> FinsSimulatorProtocol::TruncateDatagram(std::vector<uint8_t> datagram) {
    // Example: a 20-byte response goes out as 19 bytes; an empty one stays empty.
    if (!datagram.empty()) datagram.pop_back();
    return datagram;
}

long FinsSimulatorProtocol::RequestSize(std::span<const uint8_t> bytes) const {
    FinsTcpFrame frame;
    size_t consumed = 0;
    switch (DecodeFinsTcpFrame(bytes.data(), bytes.size(), &frame, &consumed)) {
    // 0 means more bytes are needed, -1 that the stream cannot be framed; otherwise the size of
    // the first whole frame.
    case FinsTcpDecode::kNeedMore: return 0;
    case FinsTcpDecode::kBroken: return -1;
    case FinsTcpDecode::kFrame: break;
    }
    return static_cast<long>(consumed);
}

std::vector<uint8_t> FinsSimulatorProtocol::Answer(std::span<const uint8_t>) {
    return {};  // every connection has a session
}

std::vector<uint8_t> FinsSimulatorProtocol::Truncate(std::vector<uint8_t> reply, bool*) const {
    FinsTcpFrame frame;
    size_t consumed = 0;
    // Only a send frame with data is shortened; closeAfter is never set here.
    if (DecodeFinsTcpFrame(reply.data(), reply.size(), &frame, &consumed) != FinsTcpDecode::kFrame ||
        frame.command != kFinsTcpFrameSend || frame.data.empty())
        return reply;
    frame.data.pop_back();
    // The envelope is built anew around the shorter data rather than cut.
    return EncodeFinsTcpFrame(frame.command, frame.errorCode, frame.data);
}

std::unique_ptr<PlcSimulatorServer::Protocol::Session> FinsSimulatorProtocol::OpenSession() {
    return std::make_unique<TcpSession>(*this);
}

std::vector<uint8_t> FinsSimulatorProtocol::AnswerFins(std::span<const uint8_t> frame) {
    FinsCommandFrame command;
    FinsMemoryAreaParameters area;
    if (DecodeFinsCommand(frame.data(), frame.size(), &command) &&
        (command.command == kFinsMemoryAreaRead || command.command == kFinsMemoryAreaWrite) &&
        DecodeFinsMemoryArea(command.parameters, &area)) {
        // Faults apply only to reads and writes whose area parameters decode; every other frame
        // goes straight to the PLC.
        if (const auto endCode = faults_.EndCodeFor(AreaName(area.area), area.word, area.count)) {
            const auto code = static_cast<uint16_t>(*endCode);
            // A code with error bits, such as 0x1103, is answered without touching memory and with
            // no data.
            if (MaskFinsEndCode(code) != 0)
                return EncodeFinsResponse({FinsResponseHeader(command.header), command.command, code, {}});
            // Flags alone (a relay or CPU flag): the command is done and answered with them.
            FinsResponseFrame done;
            std::vector<uint8_t> response;
            plc_.Handle(frame.data(), frame.size(), &response);
            // When the PLC itself fails the command, its own end code is kept and the fault's
            // flags are dropped.
            if (DecodeFinsResponse(response.data(), response.size(), &done) && done.endCode == 0) {
                done.endCode = code;
                return EncodeFinsResponse(done);
            }
            return response;
        }
    }
    std::vector<uint8_t> response;
    // A frame the PLC rejects gives an empty answer.
    if (!plc_.Handle(frame.data(), frame.size(), &response)) response.clear();
    return response;
}

uint32_t FinsSimulatorProtocol::TakeNode(uint32_t requested, uint32_t* errorCode) {
    std::lock_guard<std::mutex> guard(nodesLock_);
    if (requested == 0) {
        // Example: server node 1 with nodes 2 and 3 taken, a request for node 0 gets 4.
        for (uint32_t node = kLowestNode; node <= kHighestNode; ++node) {
            if (node == serverNode_ || nodesInUse_.count(node) != 0) continue;
            nodesInUse_.insert(node);
            return node;
        }
        *errorCode = kFinsTcpErrorNoFreeNode;
        return 0;
    }
    // The checks run in order, so 255 reports out of range before anything else is looked at.
    if (requested > kHighestNode) *errorCode = kFinsTcpErrorNodeOutOfRange;
    else if (requested == serverNode_) *errorCode = kFinsTcpErrorSameNodeAsServer;
    else if (nodesInUse_.count(requested) != 0) *errorCode = kFinsTcpErrorNodeInUse;
    else {
        nodesInUse_.insert(requested);
        return requested;
    }
    return 0;
}

void FinsSimulatorProtocol::ReleaseNode(uint32_t node) {
    std::lock_guard<std::mutex> guard(nodesLock_);
    // Erasing a node that is not in the set does nothing.
    nodesInUse_.erase(node);
}

} // namespace plc
