// Feeds arbitrary bytes to the MC protocol simulator as one connection's stream: requests are
// framed as the serve loop frames them, answered by the simulated PLC (3E or 1E by their first
// byte) and cut short as --truncate would. Every reply must be a reply to its request's frame,
// and a 3E reply must go back by the request's route.
#include "tools/simulators/McSimulatedPlc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

plc::McSimulatedPlc& Plc() {
    // The memory outlives one input: building it for each would slow the fuzzer down.
    static plc::PlcSimulatorFaults faults = [] {
        plc::PlcSimulatorFaults f;
        std::vector<std::string> args = {"--end-code", "D:100-199=C056", "--end-code", "M:16-31=5B"};
        std::string error;
        f.Parse(args, &error);
        return f;
    }();
    static plc::McSimulatedPlc plc(plc::McModel::kQJ71E71, faults);
    return plc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plc::McSimulatedPlc& plc = Plc();
    size_t at = 0;
    while (at < size) {
        const long requestSize = plc.RequestSize(std::span<const uint8_t>(data + at, size - at));
        if (requestSize <= 0 || static_cast<size_t>(requestSize) > size - at) break;
        // A buffer of exactly the request's bytes: any read past them is caught.
        std::unique_ptr<uint8_t[]> request(new uint8_t[static_cast<size_t>(requestSize)]);
        std::memcpy(request.get(), data + at, static_cast<size_t>(requestSize));
        at += static_cast<size_t>(requestSize);
        std::vector<uint8_t> reply = plc.Answer(std::span<const uint8_t>(request.get(), static_cast<size_t>(requestSize)));
        if (reply.size() < 2) __builtin_trap();
        if (request[0] == 0x50) {
            if (reply[0] != 0xD0 || reply.size() != 9 + static_cast<size_t>(reply[7] | (reply[8] << 8))) __builtin_trap();
            // The request's network, PC, module I/O number and station come back in the
            // header, and again in an error reply's error information.
            if (std::memcmp(&reply[2], &request[2], 5) != 0) __builtin_trap();
            const bool error = reply.size() >= 11 && (reply[9] != 0 || reply[10] != 0);
            if (error && (reply.size() != 20 || std::memcmp(&reply[11], &request[2], 5) != 0)) __builtin_trap();
        } else if (reply[0] != (request[0] | 0x80)) {
            __builtin_trap();
        }
        bool closeAfter = false;
        const std::vector<uint8_t> cut = plc.Truncate(reply, &closeAfter);
        if (cut.size() + 1 != reply.size()) __builtin_trap();
    }
    return 0;
}
