#pragma once
// The MC protocol's 1E frame in binary, both ways (a client's requests and replies, a PLC's
// requests and replies).
//
// Request: command (00 batch read in bit units, 01 batch read in word units, 02/03 batch write
// in bit/word units, 04/05 random write in bit/word units), PC, timer (2 bytes, 0x0010), then
// for batch commands: device number (4 bytes), device code (2 bytes; D = 0x4420 goes as 20 44),
// points (1 byte, 00 = 256), 00, data; for random writes: entries (1 byte), 00, then per entry
// device number, device code and the value (1 byte for bits, 2 for words). Little-endian.
// Reply: command | 0x80, end code (1 byte), data. End code 0x5B is followed by one more byte;
// here the pair stands for the result 0x5B00 + that byte, and a result above 0xFF is sent that
// way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/plc/McFrame.h"
#include "platform/plc/PlcTcpLink.h"

namespace plc {

class Mc1EFrame {
public:
    static constexpr uint8_t kReadBits = 0x00;
    static constexpr uint8_t kReadWords = 0x01;
    static constexpr uint8_t kWriteBits = 0x02;
    static constexpr uint8_t kWriteWords = 0x03;
    static constexpr uint8_t kRandomBits = 0x04;
    static constexpr uint8_t kRandomWords = 0x05;
    static constexpr uint16_t kTimer = 0x0010;
    static constexpr uint32_t kMaxPoints = 256;
    static constexpr uint8_t kExtendedEndCode = 0x5B;
    static constexpr size_t kBatchHeaderSize = 12;
    static constexpr size_t kRandomHeaderSize = 6;

    static std::optional<uint16_t> DeviceCode(std::string_view area);
    static std::string_view AreaOf(uint32_t code);

    // Requests; points 1 to 256 (words or bits).
    static std::vector<uint8_t> BatchRead(uint8_t pc, McDevice device, uint32_t points, bool bitUnits);
    static std::vector<uint8_t> BatchWrite(uint8_t pc, McDevice device, std::span<const uint16_t> values,
                                           bool bitUnits);
    static std::vector<uint8_t> RandomWriteWords(uint8_t pc, std::span<const McRandomEntry> entries);
    static std::vector<uint8_t> RandomWriteBits(uint8_t pc, std::span<const McRandomEntry> entries);

    // The frame carries no length: the reply to command is as long as dataBytes say when it
    // succeeds, 2 (or 3 after 0x5B) bytes when it does not.
    static PlcTcpLink::ReplyExtent MeasureReply(std::span<const uint8_t> received, uint8_t command,
                                                size_t dataBytes);
    // kOk with *data set; the end code (0x5B00 + the next byte after 0x5B); kBadReply for a reply
    // to another command or of another length.
    static int ParseReply(std::span<const uint8_t> reply, uint8_t command, size_t dataBytes,
                          std::span<const uint8_t>* data);

    // The PLC's side, for the simulator in tools/simulators/: requests taken apart, replies built.
    struct Request {
        uint8_t command = 0;
        uint8_t pc = 0;
        std::span<const uint8_t> body;  // after the timer
    };
    // 0 while more bytes are needed, -1 for a first byte that is no 1E command.
    static long RequestSize(std::span<const uint8_t> bytes);
    static Request ParseRequest(std::span<const uint8_t> request);
    static std::vector<uint8_t> Reply(const Request& request, uint32_t endCode, std::span<const uint8_t> data);

private:
    static std::vector<uint8_t> RandomWrite(uint8_t pc, std::span<const McRandomEntry> entries, bool bits);
};

} // namespace plc
