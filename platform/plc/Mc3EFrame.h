#pragma once
// The MC protocol's 3E frame in binary, both ways: the requests a client sends and the
// replies it takes, and the requests a PLC takes apart and the replies it builds.
//
// Request: 50 00, network, PC, module I/O number (2 bytes, FF 03 for 03FF), module station,
// data length (2 bytes, counted from the timer on), timer (0x0010: 4 s), command, subcommand,
// then the command's data; device numbers take 3 bytes and the device code 1 byte, every field
// little-endian.
// Reply: D0 00, then the request's network, PC, module I/O number and module station, data
// length (2 bytes, counted from the end code on), end code (2 bytes, at offset 9), then the
// data (from offset 11); a non-zero end code is followed by 9 bytes of error information
// instead: the same five routing bytes again, then the request's command and subcommand.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/plc/McFrame.h"
#include "platform/plc/PlcTcpLink.h"

namespace plc {

class Mc3EFrame {
public:
    static constexpr uint16_t kBatchRead = 0x0401;
    static constexpr uint16_t kBatchWrite = 0x1401;
    static constexpr uint16_t kRandomWrite = 0x1402;
    static constexpr uint16_t kWordUnits = 0x0000;
    static constexpr uint16_t kBitUnits = 0x0001;
    static constexpr uint16_t kTimer = 0x0010;
    static constexpr uint32_t kMaxDeviceNumber = 0xFFFFFF;
    static constexpr size_t kHeaderSize = 9;       // up to and including the data length
    static constexpr size_t kErrorInfoSize = 9;

    // Where a request goes: network and PC number, and the module it reaches the CPU through
    // (I/O number 03FF and station 00 address the connected station's own CPU).
    struct Route {
        uint8_t network = 0x00;
        uint8_t pc = 0xFF;
        uint16_t moduleIo = 0x03FF;
        uint8_t moduleStation = 0x00;
    };

    // The frame's code of an MX area; nullopt for an area the frame cannot name.
    static std::optional<uint8_t> DeviceCode(std::string_view area);
    // The area of a code; empty for a code of no MX area.
    static std::string_view AreaOf(uint32_t code);

    // Requests. Points counts words (word units) or bits (bit units, values 0 or 1).
    static std::vector<uint8_t> BatchRead(Route route, McDevice device, uint16_t points, bool bitUnits);
    static std::vector<uint8_t> BatchWrite(Route route, McDevice device, std::span<const uint16_t> values,
                                           bool bitUnits);
    static std::vector<uint8_t> RandomWriteWords(Route route, std::span<const McRandomEntry> entries);
    static std::vector<uint8_t> RandomWriteBits(Route route, std::span<const McRandomEntry> entries);

    // How much of a reply the bytes show: complete once the header and its data length are in;
    // bad at once for a wrong subheader.
    static PlcTcpLink::ReplyExtent MeasureReply(std::span<const uint8_t> received);
    // A whole reply: kOk with *data set to exactly dataBytes bytes; the end code when it is not
    // 0; kBadReply for a wrong subheader, a length that disagrees with the bytes, or a
    // successful reply whose data is not exactly dataBytes long.
    static int ParseReply(std::span<const uint8_t> reply, size_t dataBytes, std::span<const uint8_t>* data);

    // The PLC's side, for the simulator in tools/simulators/: requests taken apart, replies built.
    struct Request {
        Route route;
        uint16_t command = 0;
        uint16_t subcommand = 0;
        std::span<const uint8_t> body;  // the command's data, after the subcommand
        bool complete = false;          // the data length covers timer, command and subcommand
    };
    // The length of the request at the front of bytes: 0 while the header is incomplete, -1
    // when the bytes do not start with the 3E subheader.
    static long RequestSize(std::span<const uint8_t> bytes);
    // Takes apart one whole request (as RequestSize framed it).
    static Request ParseRequest(std::span<const uint8_t> request);
    // The reply to a request: the data after a zero end code, the error information after any
    // other.
    static std::vector<uint8_t> Reply(const Request& request, uint16_t endCode, std::span<const uint8_t> data);
};

} // namespace plc
