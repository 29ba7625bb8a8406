#pragma once
// The faults a PLC simulator can be told to show, so that tests can drive a client through
// its failure paths against a real process. Shared by the simulators of every PLC protocol;
// what a fault does to a frame (which end code, how a reply is cut) is the protocol's part.
//
// Options (each optional; --end-code may be given several times):
//   --delay-ms N                 wait N ms before every reply
//   --end-code DEV:FROM-TO=CODE  answer every request that touches device DEV (the area's name,
//                                e.g. D or DM) at a number from FROM to TO with end code CODE
//                                instead of doing it; FROM and TO are decimal or 0x-hex,
//                                CODE is hexadecimal (C056 or 0xC056)
//   --close-after N              close each connection right after its N-th reply
//   --truncate                   send every reply one byte short
//   --log                        print every request as a line "REQUEST" followed by its bytes
//                                in hexadecimal, on standard output
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plc {

class PlcSimulatorFaults {
public:
    // Takes the fault options out of args and leaves the others in order. False, with a text
    // in *error, for a fault option without its value or with a value that is no number.
    bool Parse(std::vector<std::string>& args, std::string* error);
    // The lines that --help shows for the fault options.
    static const char* Usage();

    int DelayMs() const { return delayMs_; }
    bool Truncate() const { return truncate_; }
    bool LogRequests() const { return log_; }
    // Replies a connection gives before it is closed; nullopt means it is never closed.
    std::optional<uint64_t> CloseAfter() const { return closeAfter_; }

    // The end code to answer for count points of device from first on, when a --end-code range
    // meets them.
    std::optional<uint32_t> EndCodeFor(const std::string& device, uint64_t first, uint64_t count) const;

    // The log line of one request: "REQUEST 50 00 ...".
    static std::string RequestLine(std::span<const uint8_t> request);

private:
    struct EndCodeRange {
        std::string device;
        uint64_t from = 0;
        uint64_t to = 0;
        uint32_t code = 0;
    };

    int delayMs_ = 0;
    bool truncate_ = false;
    bool log_ = false;
    std::optional<uint64_t> closeAfter_;
    std::vector<EndCodeRange> endCodes_;
};

} // namespace plc
