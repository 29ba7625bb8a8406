#pragma once
// The PLC that the MC protocol simulator plays: 65,536 points of every area that the 3E or
// the 1E frame can name, answering batch reads and writes and random writes in either frame
// (told apart by the first byte of each request: 0x50 starts a 3E frame, 00 to 05 a 1E frame).
// Requests are checked before anything is done; the end codes of a refused request are:
//   3E: 0xC051 points (none, or more than the limits allow), 0xC056 past the last point,
//       0xC059 unknown command or subcommand, 0xC05B unknown device (or bit units on a word
//       device), 0xC061 a data length that disagrees with the command's data;
//   1E: 0x50 unknown command, 0x56 device (unknown, bit units on a word device, or a bit device
//       in word units from a number that is no multiple of 16), 0x57 points, 0x58 past the end.
// 3E requests are held to the limits of the Q or QnA module chosen, 1E requests to the 1E
// module's. The test faults' end codes replace the answer of a request that meets their range.
#include <cstdint>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/plc/McLimits.h"
#include "tools/simulators/PlcSimulatorFaults.h"
#include "tools/simulators/PlcSimulatorServer.h"

namespace plc {

class McSimulatedPlc : public PlcSimulatorServer::Protocol {
public:
    static constexpr uint32_t kPoints = 65536;

    // model3E: kQJ71E71 or kAJ71QE71, whose limits 3E requests are held to.
    McSimulatedPlc(McModel model3E, const PlcSimulatorFaults& faults);

    long RequestSize(std::span<const uint8_t> bytes) const override;
    std::vector<uint8_t> Answer(std::span<const uint8_t> request) override;
    std::vector<uint8_t> Truncate(std::vector<uint8_t> reply, bool* closeAfter) const override;

    // What a request asks, whichever frame carried it.
    enum class Refusal { kNone, kCommand, kDevice, kPoints, kRange, kLength, kFault };
    struct Entry {
        int memory = -1;  // index of the area's memory; -1: the code names no area
        uint32_t number = 0;
        uint32_t value = 0;
        bool doubleWord = false;
    };
    struct Operation {
        enum class Kind { kRead, kWrite, kRandom } kind = Kind::kRead;
        bool bitUnits = false;
        Entry head;            // batch transfers: the first device
        uint32_t points = 0;   // batch transfers
        std::span<const uint8_t> data;  // batch writes: the packed data
        std::vector<Entry> entries;     // random writes
        Refusal refusal = Refusal::kNone;  // a request that could not be taken apart
    };

private:
    struct Memory {
        std::string area;
        bool isBit = false;
        std::vector<uint16_t> points;
    };
    struct Outcome {
        Refusal refusal = Refusal::kNone;
        uint32_t faultCode = 0;
        std::vector<uint8_t> data;
    };

    Operation Parse3E(std::span<const uint8_t> body, uint16_t command, uint16_t subcommand) const;
    Operation Parse1E(std::span<const uint8_t> body, uint8_t command) const;
    Outcome Perform(const Operation& operation, const McLimits& limits);
    Refusal CheckBatch(const Operation& operation, const McLimits& limits, uint32_t* faultCode) const;
    Refusal CheckRandom(const Operation& operation, const McLimits& limits, uint32_t* faultCode) const;
    Refusal CheckRange(const Entry& entry, uint64_t span, uint32_t* faultCode) const;

    const McLimits& limits3E_;
    const McLimits& limits1E_;
    const PlcSimulatorFaults& faults_;
    int MemoryOf3E(uint32_t code) const;
    int MemoryOf1E(uint32_t code) const;

    std::vector<Memory> memory_;
    std::array<int, 256> memoryOf3E_;  // by 3E device code
};

} // namespace plc
