/*
 * Builds 1E binary requests for a client, checks the replies, and on the PLC's side frames, takes
 * apart and answers requests. Start writes command, PC and timer, and PutDevice then appends a
 * device, so each builder only adds its count and data. The frame has no length field, so
 * MeasureReply and ParseReply take the reply's expected size from the caller's command and
 * dataBytes. RequestSize works out where an incoming request ends before ParseRequest sees it, and
 * Reply encodes end codes the way ParseReply decodes them.
 */
#include "platform/plc/Mc1EFrame.h"

#include "platform/plc/PlcLinkResult.h"

namespace plc {

namespace {

struct Code {
    std::string_view area;
    uint16_t code;
};

// The MX areas the frame can name, their codes being two letters ("D " = 0x4420).
constexpr Code kCodes[] = {
    {"X", 0x5820}, {"Y", 0x5920}, {"M", 0x4D20}, {"S", 0x5320},  {"B", 0x4220},  {"D", 0x4420},
    {"W", 0x5720}, {"R", 0x5220}, {"CS", 0x4353}, {"CC", 0x4343}, {"CN", 0x434E},
};

// The size argument only reserves capacity; on return the frame holds 4 bytes: command, PC and the
// 2-byte little-endian timer.
std::vector<uint8_t> Start(uint8_t command, uint8_t pc, size_t size) {
    std::vector<uint8_t> frame;
    frame.reserve(size);
    frame.push_back(command);
    frame.push_back(pc);
    McPutLE(frame, Mc1EFrame::kTimer, 2);
    return frame;
}

// Number first (4 bytes), then the 2-byte code, both little-endian: D100 goes as 64 00 00 00 20
// 44.
void PutDevice(std::vector<uint8_t>& frame, McDevice device) {
    McPutLE(frame, device.number, 4);
    McPutLE(frame, device.code, 2);
}

} // namespace

// Linear search of kCodes; nullopt for an area not in the table, so the caller can refuse the
// device before any bytes are built.
std::optional<uint16_t> Mc1EFrame::DeviceCode(std::string_view area) {
    for (const Code& entry : kCodes)
        if (McSameArea(entry.area, area)) return entry.code;
    return std::nullopt;
}

// Reverse lookup; a code wider than 16 bits matches no entry and gives an empty view.
std::string_view Mc1EFrame::AreaOf(uint32_t code) {
    for (const Code& entry : kCodes)
        if (entry.code == code) return entry.area;
    return {};
}

std::vector<uint8_t> Mc1EFrame::BatchRead(uint8_t pc, McDevice device, uint32_t points, bool bitUnits) {
    // kBatchHeaderSize is the whole read request: 4 bytes from Start, 6 of device, the points byte
    // and its 00.
    std::vector<uint8_t> frame = Start(bitUnits ? kReadBits : kReadWords, pc, kBatchHeaderSize);
    PutDevice(frame, device);
    frame.push_back(static_cast<uint8_t>(points));  // 256 goes as 00
    frame.push_back(0x00);
    return frame;
}

std::vector<uint8_t> Mc1EFrame::BatchWrite(uint8_t pc, McDevice device, std::span<const uint16_t> values,
                                           bool bitUnits) {
    // The reservation counts 2 bytes per value, which covers words; in bit units McPackBits
    // appends the packed points after the 12-byte header.
    std::vector<uint8_t> frame = Start(bitUnits ? kWriteBits : kWriteWords, pc, kBatchHeaderSize + 2 * values.size());
    PutDevice(frame, device);
    // The count goes in one byte, so 256 values also go as 00.
    frame.push_back(static_cast<uint8_t>(values.size()));
    frame.push_back(0x00);
    if (bitUnits)
        McPackBits(values, frame);
    else
        for (uint16_t value : values) McPutLE(frame, value, 2);
    return frame;
}

std::vector<uint8_t> Mc1EFrame::RandomWriteWords(uint8_t pc, std::span<const McRandomEntry> entries) {
    return RandomWrite(pc, entries, false);
}

std::vector<uint8_t> Mc1EFrame::RandomWriteBits(uint8_t pc, std::span<const McRandomEntry> entries) {
    return RandomWrite(pc, entries, true);
}

std::vector<uint8_t> Mc1EFrame::RandomWrite(uint8_t pc, std::span<const McRandomEntry> entries, bool bits) {
    // Each entry is 6 device bytes plus 1 value byte for bits or 2 for words: 3 word entries
    // reserve 6 + 3 * 8 = 30 bytes.
    const int valueBytes = bits ? 1 : 2;
    std::vector<uint8_t> frame = Start(bits ? kRandomBits : kRandomWords, pc, kRandomHeaderSize + (6 + valueBytes) * entries.size());
    frame.push_back(static_cast<uint8_t>(entries.size()));  // 256 goes as 00
    frame.push_back(0x00);
    for (const McRandomEntry& entry : entries) {
        PutDevice(frame, entry.device);
        // A bit entry sends only bit 0 of its value, so 0x0003 goes as 01.
        McPutLE(frame, bits ? (entry.value & 1) : entry.value, valueBytes);
    }
    return frame;
}

PlcTcpLink::ReplyExtent Mc1EFrame::MeasureReply(std::span<const uint8_t> received, uint8_t command,
                                                size_t dataBytes) {
    if (received.empty()) return PlcTcpLink::ReplyExtent::NeedMore();
    // The first byte is checked as soon as it arrives, so a reply to another command fails without
    // waiting for more bytes.
    if (received[0] != (command | 0x80)) return PlcTcpLink::ReplyExtent::Bad();
    if (received.size() < 2) return PlcTcpLink::ReplyExtent::NeedMore();
    // End code 0 is success: a word read of 3 points expects dataBytes 6, giving an extent of 8.
    if (received[1] == 0) return PlcTcpLink::ReplyExtent::Complete(2 + dataBytes);
    return PlcTcpLink::ReplyExtent::Complete(received[1] == kExtendedEndCode ? 3 : 2);
}

int Mc1EFrame::ParseReply(std::span<const uint8_t> reply, uint8_t command, size_t dataBytes,
                          std::span<const uint8_t>* data) {
    if (reply.size() < 2 || reply[0] != (command | 0x80)) return kBadReply;
    // The extended pair is joined into one result: 5B 12 gives 0x5B12.
    if (reply[1] == kExtendedEndCode) return reply.size() == 3 ? (kExtendedEndCode << 8) | reply[2] : kBadReply;
    if (reply[1] != 0) return reply.size() == 2 ? reply[1] : kBadReply;
    if (reply.size() != 2 + dataBytes) return kBadReply;
    *data = reply.subspan(2);
    return kOk;
}

long Mc1EFrame::RequestSize(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const uint8_t command = bytes[0];
    if (command > kRandomWords) return -1;
    if (command == kRandomBits || command == kRandomWords) {
        if (bytes.size() < kRandomHeaderSize) return 0;
        // The entries byte sits at offset 4, after command, PC and timer; 00 counts 256. Two word
        // entries give 6 + 2 * 8 = 22 bytes.
        const size_t entries = bytes[4] == 0 ? 256 : bytes[4];
        return static_cast<long>(kRandomHeaderSize + entries * (command == kRandomBits ? 7 : 8));
    }
    if (bytes.size() < kBatchHeaderSize) return 0;
    // Points sit at offset 10, after 4 + 6 bytes: a write of 3 words is 12 + 6 = 18 bytes, and a
    // read carries no data beyond the header.
    const size_t points = bytes[10] == 0 ? 256 : bytes[10];
    if (command == kWriteBits) return static_cast<long>(kBatchHeaderSize + McPackedBitBytes(points));
    if (command == kWriteWords) return static_cast<long>(kBatchHeaderSize + 2 * points);
    return static_cast<long>(kBatchHeaderSize);
}

Mc1EFrame::Request Mc1EFrame::ParseRequest(std::span<const uint8_t> request) {
    Request parsed;
    // Fewer than 4 bytes leave the default Request: command 0 and an empty body.
    if (request.size() < 4) return parsed;
    parsed.command = request[0];
    parsed.pc = request[1];
    parsed.body = request.subspan(4);
    return parsed;
}

std::vector<uint8_t> Mc1EFrame::Reply(const Request& request, uint32_t endCode, std::span<const uint8_t> data) {
    std::vector<uint8_t> frame;
    frame.reserve(3 + data.size());
    frame.push_back(static_cast<uint8_t>(request.command | 0x80));
    // Data follows only a zero end code; for any other code, data is left out.
    if (endCode == 0) {
        frame.push_back(0);
        for (uint8_t byte : data) frame.push_back(byte);
    } else if (endCode > 0xFF || endCode == kExtendedEndCode) {
        frame.push_back(kExtendedEndCode);
        frame.push_back(static_cast<uint8_t>(endCode));
    } else {
        frame.push_back(static_cast<uint8_t>(endCode));
    }
    return frame;
}

} // namespace plc
