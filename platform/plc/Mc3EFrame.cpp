/*
 * Builds 3E binary requests, checks their replies, and on the PLC's side frames, takes apart and
 * answers requests. Header writes the 50 00 subheader, the route and a data length that covers
 * timer, command, subcommand and body, then those three fields, so each builder must pass the
 * exact size of the body it appends next. MeasureReply and RequestSize both read the 2-byte length
 * at offset 7 to find where a frame ends, and ParseReply and ParseRequest take a frame framed that
 * way. Reply mirrors ParseReply: data after a zero end code, 9 bytes of error information after
 * any other.
 */
#include "platform/plc/Mc3EFrame.h"

#include <algorithm>

#include "platform/plc/PlcLinkResult.h"

namespace plc {

namespace {

struct Code {
    std::string_view area;
    uint8_t code;
};

// The MX areas the frame can name; A, V, WW and WR have no code in it.
constexpr Code kCodes[] = {
    {"X", 0x9C}, {"Y", 0x9D}, {"M", 0x90}, {"L", 0x92},  {"S", 0x98},  {"B", 0xA0}, {"D", 0xA8},
    {"W", 0xB4}, {"R", 0xAF}, {"ZR", 0xB0}, {"Z", 0xCC}, {"CS", 0xC4}, {"CC", 0xC3}, {"CN", 0xC5},
};

// Network, PC, module I/O number and module station: the routing bytes of every header, and
// of a reply's error information.
void PutRoute(std::vector<uint8_t>& frame, Mc3EFrame::Route route) {
    frame.push_back(route.network);
    frame.push_back(route.pc);
    McPutLE(frame, route.moduleIo, 2);
    frame.push_back(route.moduleStation);
}

// The length field is written before the body exists, so bodySize must match what the caller
// appends: a batch read passes 6 (3 number bytes, 1 code byte, 2 points).
std::vector<uint8_t> Header(Mc3EFrame::Route route, uint16_t command, uint16_t subcommand, size_t bodySize) {
    std::vector<uint8_t> frame;
    // The reservation is the whole frame: 9 header bytes, 6 of timer, command and subcommand, then
    // the body.
    frame.reserve(Mc3EFrame::kHeaderSize + 6 + bodySize);
    frame.insert(frame.end(), {0x50, 0x00});
    PutRoute(frame, route);
    McPutLE(frame, static_cast<uint32_t>(6 + bodySize), 2);
    McPutLE(frame, Mc3EFrame::kTimer, 2);
    McPutLE(frame, command, 2);
    McPutLE(frame, subcommand, 2);
    return frame;
}

void PutDevice(std::vector<uint8_t>& frame, McDevice device) {
    // Only the low 3 bytes of the number go out; McClient::Resolve refuses numbers beyond
    // kMaxDeviceNumber before this point. The code goes as its low byte.
    McPutLE(frame, device.number, 3);
    frame.push_back(static_cast<uint8_t>(device.code));
}

} // namespace

std::optional<uint8_t> Mc3EFrame::DeviceCode(std::string_view area) {
    for (const Code& entry : kCodes)
        if (McSameArea(entry.area, area)) return entry.code;
    return std::nullopt;
}

std::string_view Mc3EFrame::AreaOf(uint32_t code) {
    for (const Code& entry : kCodes)
        if (entry.code == code) return entry.area;
    return {};
}

std::vector<uint8_t> Mc3EFrame::BatchRead(Route route, McDevice device, uint16_t points, bool bitUnits) {
    std::vector<uint8_t> frame = Header(route, kBatchRead, bitUnits ? kBitUnits : kWordUnits, 6);
    PutDevice(frame, device);
    McPutLE(frame, points, 2);
    return frame;
}

std::vector<uint8_t> Mc3EFrame::BatchWrite(Route route, McDevice device, std::span<const uint16_t> values,
                                           bool bitUnits) {
    // Four words take 8 data bytes, so the body is 6 + 8 = 14 and the length field 20.
    const size_t dataSize = bitUnits ? McPackedBitBytes(values.size()) : 2 * values.size();
    std::vector<uint8_t> frame = Header(route, kBatchWrite, bitUnits ? kBitUnits : kWordUnits, 6 + dataSize);
    PutDevice(frame, device);
    McPutLE(frame, static_cast<uint32_t>(values.size()), 2);
    if (bitUnits)
        McPackBits(values, frame);
    else
        for (uint16_t value : values) McPutLE(frame, value, 2);
    return frame;
}

std::vector<uint8_t> Mc3EFrame::RandomWriteWords(Route route, std::span<const McRandomEntry> entries) {
    // Two count bytes, then 4 device bytes and 2 value bytes per entry: 3 entries give a body of
    // 20.
    std::vector<uint8_t> frame = Header(route, kRandomWrite, kWordUnits, 2 + 6 * entries.size());
    frame.push_back(static_cast<uint8_t>(entries.size()));  // word entries
    frame.push_back(0);                                     // double-word entries
    for (const McRandomEntry& entry : entries) {
        PutDevice(frame, entry.device);
        McPutLE(frame, entry.value, 2);
    }
    return frame;
}

std::vector<uint8_t> Mc3EFrame::RandomWriteBits(Route route, std::span<const McRandomEntry> entries) {
    // One count byte, then 5 bytes per entry; the value byte is bit 0 of the entry's value.
    std::vector<uint8_t> frame = Header(route, kRandomWrite, kBitUnits, 1 + 5 * entries.size());
    frame.push_back(static_cast<uint8_t>(entries.size()));
    for (const McRandomEntry& entry : entries) {
        PutDevice(frame, entry.device);
        frame.push_back(entry.value & 1);
    }
    return frame;
}

PlcTcpLink::ReplyExtent Mc3EFrame::MeasureReply(std::span<const uint8_t> received) {
    // Each subheader byte is checked as soon as it is present, so a wrong first byte fails before
    // the header is complete.
    if (received.size() >= 1 && received[0] != 0xD0) return PlcTcpLink::ReplyExtent::Bad();
    if (received.size() >= 2 && received[1] != 0x00) return PlcTcpLink::ReplyExtent::Bad();
    if (received.size() < kHeaderSize) return PlcTcpLink::ReplyExtent::NeedMore();
    // The reply's length counts from the end code: a read of 2 words has length 2 + 4 = 6 and an
    // extent of 15.
    return PlcTcpLink::ReplyExtent::Complete(kHeaderSize + McGetLE(&received[7], 2));
}

int Mc3EFrame::ParseReply(std::span<const uint8_t> reply, size_t dataBytes, std::span<const uint8_t>* data) {
    // At least the header and the 2-byte end code are needed.
    if (reply.size() < kHeaderSize + 2 || reply[0] != 0xD0 || reply[1] != 0x00) return kBadReply;
    const size_t length = McGetLE(&reply[7], 2);
    // The bytes must match the length field exactly; a reply framed by MeasureReply always does.
    if (reply.size() != kHeaderSize + length) return kBadReply;
    const uint16_t endCode = static_cast<uint16_t>(McGetLE(&reply[9], 2));
    // A non-zero end code is returned before the data length is checked, since an error reply
    // carries error information, not data.
    if (endCode != 0) return endCode;
    // A write passes dataBytes 0, so only a length of exactly 2 is accepted.
    if (length != 2 + dataBytes) return kBadReply;
    *data = reply.subspan(kHeaderSize + 2);
    return kOk;
}

long Mc3EFrame::RequestSize(std::span<const uint8_t> bytes) {
    if ((bytes.size() >= 1 && bytes[0] != 0x50) || (bytes.size() >= 2 && bytes[1] != 0x00)) return -1;
    if (bytes.size() < kHeaderSize) return 0;
    // Sizes the request from its own length field: the header plus timer, command, subcommand and
    // body.
    return static_cast<long>(kHeaderSize + McGetLE(&bytes[7], 2));
}

Mc3EFrame::Request Mc3EFrame::ParseRequest(std::span<const uint8_t> request) {
    Request parsed;
    // A request shorter than the header leaves every field at its default and complete false.
    if (request.size() < kHeaderSize) return parsed;
    parsed.route.network = request[2];
    parsed.route.pc = request[3];
    parsed.route.moduleIo = static_cast<uint16_t>(McGetLE(&request[4], 2));
    parsed.route.moduleStation = request[6];
    // Without timer, command and subcommand the route is still filled in and complete stays false.
    // Command sits at offset 11, after the 2-byte timer at 9.
    if (request.size() < kHeaderSize + 6) return parsed;
    parsed.command = static_cast<uint16_t>(McGetLE(&request[11], 2));
    parsed.subcommand = static_cast<uint16_t>(McGetLE(&request[13], 2));
    parsed.body = request.subspan(kHeaderSize + 6);
    parsed.complete = true;
    return parsed;
}

std::vector<uint8_t> Mc3EFrame::Reply(const Request& request, uint16_t endCode, std::span<const uint8_t> data) {
    std::vector<uint8_t> frame;
    // The reservation fits the data or the 9 bytes of error information, whichever is longer.
    frame.reserve(kHeaderSize + 2 + std::max(data.size(), kErrorInfoSize));
    frame.insert(frame.end(), {0xD0, 0x00});
    PutRoute(frame, request.route);
    if (endCode == 0) {
        McPutLE(frame, static_cast<uint32_t>(2 + data.size()), 2);
        McPutLE(frame, 0, 2);
        frame.insert(frame.end(), data.begin(), data.end());
        return frame;
    }
    // An error reply's length is 2 + 9 = 11: the end code, then route, command and subcommand;
    // data is not sent.
    McPutLE(frame, 2 + kErrorInfoSize, 2);
    McPutLE(frame, endCode, 2);
    PutRoute(frame, request.route);
    McPutLE(frame, request.command, 2);
    McPutLE(frame, request.subcommand, 2);
    return frame;
}

} // namespace plc
