// Feeds arbitrary bytes to the FINS simulator's reading of requests: as a UDP datagram, and as a
// FINS/TCP stream of one connection (handshake and frames). Every response must be a well-formed
// FINS response or FINS/TCP frame. Input: the bytes, used both ways.
#include "platform/plc/FinsFrame.h"
#include "tools/simulators/FinsSimulatedPlc.h"
#include "tools/simulators/FinsSimulatorProtocol.h"
#include "tools/simulators/PlcSimulatorFaults.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Simulator {
    Simulator() : plc(plc::SysmacFamily::kCS1, 1), protocol(plc, faults, 1) {
        std::vector<std::string> args = {"--end-code", "82:100-109=1103"};
        std::string error;
        faults.Parse(args, &error);
    }
    plc::PlcSimulatorFaults faults;
    plc::FinsSimulatedPlc plc;
    plc::FinsSimulatorProtocol protocol;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Simulator simulator;  // 22 areas of 64 K words: made once
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);

    const std::vector<uint8_t> datagram = simulator.protocol.AnswerDatagram({bytes.get(), size});
    plc::FinsResponseFrame response;
    if (!datagram.empty() && !plc::DecodeFinsResponse(datagram.data(), datagram.size(), &response)) __builtin_trap();

    auto session = simulator.protocol.OpenSession();
    std::span<const uint8_t> stream(bytes.get(), size);
    for (;;) {
        const long request = simulator.protocol.RequestSize(stream);
        if (request <= 0) break;
        if (static_cast<size_t>(request) > stream.size()) __builtin_trap();
        const std::vector<uint8_t> reply = session->Answer(stream.first(static_cast<size_t>(request)));
        plc::FinsTcpFrame frame;
        size_t consumed = 0;
        if (!reply.empty() &&
            (plc::DecodeFinsTcpFrame(reply.data(), reply.size(), &frame, &consumed) != plc::FinsTcpDecode::kFrame ||
             consumed != reply.size()))
            __builtin_trap();
        stream = stream.subspan(static_cast<size_t>(request));
    }
    return 0;
}
