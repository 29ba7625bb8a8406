/*
 * Encodes and decodes FINS command and response frames, memory-area parameters and the FINS/TCP
 * envelope, all big-endian. The encoders append to a fresh vector: PutHeader writes the ten header
 * bytes, Put16 writes the command and end code, and the parameters or data follow as given. The
 * decoders check the size of the fixed part and the ICF response bit before copying, then take
 * everything after the fixed part as parameters or data. The FINS/TCP functions wrap a frame in
 * the 16-byte envelope and build and check the node-address handshake that FinsTcpLink sends after
 * each connect.
 */
#include "platform/plc/FinsFrame.h"

#include <cstring>

namespace plc {

namespace {

// High byte first: 0x1234 appends 0x12, then 0x34.
void Put16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

// Four bytes, most significant first: 0x0000001A appends 00 00 00 1A.
void Put32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// The caller must supply two readable bytes; 0x12, 0x34 gives 0x1234.
uint16_t Get16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// Each byte is widened to uint32_t before shifting, so the shift by 24 is done in unsigned
// arithmetic.
uint32_t Get32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void PutHeader(std::vector<uint8_t>* out, const FinsHeader& header) {
    // The byte order here must match the indices in GetHeader, so the client and the simulator
    // each read what the other writes.
    const uint8_t bytes[kFinsHeaderSize] = {header.icf,
                                            header.rsv,
                                            header.gct,
                                            header.destination.network,
                                            header.destination.node,
                                            header.destination.unit,
                                            header.source.network,
                                            header.source.node,
                                            header.source.unit,
                                            header.sid};
    out->insert(out->end(), bytes, bytes + kFinsHeaderSize);
}

// The caller has already checked that at least kFinsHeaderSize bytes are present.
FinsHeader GetHeader(const uint8_t* bytes) {
    FinsHeader header;
    header.icf = bytes[0];
    header.rsv = bytes[1];
    header.gct = bytes[2];
    header.destination = {bytes[3], bytes[4], bytes[5]};
    header.source = {bytes[6], bytes[7], bytes[8]};
    header.sid = bytes[9];
    return header;
}

} // namespace

// icf and gct keep the FinsHeader defaults (0x80 and 0x02); the source network and unit are 0.
FinsHeader FinsRequestHeader(const FinsAddress& destination, uint8_t sourceNode, uint8_t sid) {
    FinsHeader header;
    header.destination = destination;
    header.source = {0, sourceNode, 0};
    header.sid = sid;
    return header;
}

// Only icf, the addresses and sid are set; rsv and gct take the defaults rather than the request's
// values.
FinsHeader FinsResponseHeader(const FinsHeader& request) {
    FinsHeader header;
    header.icf = 0xC0;
    header.destination = request.source;
    header.source = request.destination;
    header.sid = request.sid;
    return header;
}

std::vector<uint8_t> EncodeFinsCommand(const FinsCommandFrame& frame) {
    std::vector<uint8_t> out;
    // Reserving header, command and parameters up front means the inserts below need no
    // reallocation.
    out.reserve(kFinsCommandMinSize + frame.parameters.size());
    PutHeader(&out, frame.header);
    Put16(&out, frame.command);
    out.insert(out.end(), frame.parameters.begin(), frame.parameters.end());
    return out;
}

std::vector<uint8_t> EncodeFinsResponse(const FinsResponseFrame& frame) {
    std::vector<uint8_t> out;
    out.reserve(kFinsResponseMinSize + frame.data.size());
    PutHeader(&out, frame.header);
    Put16(&out, frame.command);
    Put16(&out, frame.endCode);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

// A frame with ICF bit 6 set is a response and is refused. On false, *frame is left untouched.
bool DecodeFinsCommand(const uint8_t* bytes, size_t size, FinsCommandFrame* frame) {
    if (size < kFinsCommandMinSize) return false;
    FinsHeader header = GetHeader(bytes);
    if (header.IsResponse()) return false;
    frame->header = header;
    frame->command = Get16(bytes + kFinsHeaderSize);
    // Everything after MRC SRC counts as parameters; a 12-byte frame gives empty parameters.
    frame->parameters.assign(bytes + kFinsCommandMinSize, bytes + size);
    return true;
}

bool DecodeFinsResponse(const uint8_t* bytes, size_t size, FinsResponseFrame* frame) {
    if (size < kFinsResponseMinSize) return false;
    FinsHeader header = GetHeader(bytes);
    if (!header.IsResponse()) return false;
    frame->header = header;
    frame->command = Get16(bytes + kFinsHeaderSize);
    // The end code is kept raw, flags included; masking is left to the client.
    frame->endCode = Get16(bytes + kFinsHeaderSize + 2);
    frame->data.assign(bytes + kFinsResponseMinSize, bytes + size);
    return true;
}

// Six bytes: area, word high, word low, bit 0, count high, count low. Example: area A, word 100,
// count 10 gives A 00 64 00 00 0A.
std::vector<uint8_t> FinsReadParameters(uint8_t area, uint16_t word, uint16_t count) {
    std::vector<uint8_t> out{area};
    Put16(&out, word);
    out.push_back(0);
    Put16(&out, count);
    return out;
}

std::vector<uint8_t> FinsWriteParameters(uint8_t area, uint16_t word, const uint16_t* words, uint16_t count) {
    // A write reuses the read parameters and appends the words, so its count field matches the
    // number of words sent.
    std::vector<uint8_t> out = FinsReadParameters(area, word, count);
    PutFinsWords(words, count, &out);
    return out;
}

// Bytes after the sixth, such as a write's words, are ignored here.
bool DecodeFinsMemoryArea(const std::vector<uint8_t>& parameters, FinsMemoryAreaParameters* out) {
    if (parameters.size() < kFinsMemoryAreaParametersSize) return false;
    out->area = parameters[0];
    out->word = Get16(&parameters[1]);
    out->bit = parameters[3];
    out->count = Get16(&parameters[4]);
    return true;
}

void PutFinsWords(const uint16_t* words, size_t count, std::vector<uint8_t>* out) {
    out->reserve(out->size() + 2 * count);
    for (size_t i = 0; i < count; ++i) Put16(out, words[i]);
}

void GetFinsWords(const uint8_t* bytes, size_t count, uint16_t* words) {
    for (size_t i = 0; i < count; ++i) words[i] = Get16(bytes + 2 * i);
}

// The length counts the command, the error code and the data. A node request with 4 data bytes has
// length 12 and is 20 bytes long in all.
std::vector<uint8_t> EncodeFinsTcpFrame(uint32_t command, uint32_t errorCode, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out{'F', 'I', 'N', 'S'};
    out.reserve(kFinsTcpHeaderSize + data.size());
    Put32(&out, static_cast<uint32_t>(kFinsTcpMinLength + data.size()));
    Put32(&out, command);
    Put32(&out, errorCode);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> EncodeFinsNodeRequest(uint32_t clientNode) {
    std::vector<uint8_t> data;
    Put32(&data, clientNode);
    return EncodeFinsTcpFrame(kFinsTcpNodeRequest, 0, data);
}

std::vector<uint8_t> EncodeFinsNodeReply(uint32_t clientNode, uint32_t serverNode) {
    std::vector<uint8_t> data;
    Put32(&data, clientNode);
    Put32(&data, serverNode);
    return EncodeFinsTcpFrame(kFinsTcpNodeReply, 0, data);
}

bool DecodeFinsNodeRequest(const FinsTcpFrame& frame, uint32_t* clientNode) {
    if (frame.command != kFinsTcpNodeRequest || frame.data.size() != 4) return false;
    *clientNode = Get32(frame.data.data());
    return true;
}

// Any nonzero error code is refused, so an error answer from the server fails the handshake.
bool DecodeFinsNodeReply(const FinsTcpFrame& frame, uint32_t* clientNode, uint32_t* serverNode) {
    if (frame.command != kFinsTcpNodeReply || frame.errorCode != 0 || frame.data.size() != 8) return false;
    *clientNode = Get32(frame.data.data());
    *serverNode = Get32(frame.data.data() + 4);
    return true;
}

FinsTcpDecode DecodeFinsTcpFrame(const uint8_t* bytes, size_t size, FinsTcpFrame* frame, size_t* consumed) {
    // A stream that does not start with "FINS" is broken as soon as its first bytes show it.
    static const uint8_t kMagic[4] = {'F', 'I', 'N', 'S'};
    if (size == 0) return FinsTcpDecode::kNeedMore;
    if (std::memcmp(bytes, kMagic, size < 4 ? size : 4) != 0) return FinsTcpDecode::kBroken;
    // The magic and the length take eight bytes; until they are all present the frame size is
    // unknown.
    if (size < 8) return FinsTcpDecode::kNeedMore;
    const uint32_t length = Get32(bytes + 4);
    // The length is checked before waiting for the body, so a length above 2020 (8 + 14 + 2 * 999)
    // is kBroken at once instead of being buffered.
    if (length < kFinsTcpMinLength || length > kFinsTcpMaxLength) return FinsTcpDecode::kBroken;
    // size is at least 8 here, so size - 8 cannot wrap.
    if (size - 8 < length) return FinsTcpDecode::kNeedMore;
    frame->command = Get32(bytes + 8);
    frame->errorCode = Get32(bytes + 12);
    // The data runs from byte 16 up to 8 + length; a length of 8 gives empty data.
    frame->data.assign(bytes + kFinsTcpHeaderSize, bytes + 8 + length);
    *consumed = 8 + length;
    return FinsTcpDecode::kFrame;
}

} // namespace plc
