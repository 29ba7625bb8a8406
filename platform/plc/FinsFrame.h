#pragma once
// The FINS frames that the OMRON link speaks, in both directions: command and response frames
// (the same over UDP and inside FINS/TCP), the memory-area read and write parameters, and the
// FINS/TCP envelope with its node-address handshake. The client and the simulator use the same
// codec, so what one writes the other reads.
//
// A FINS frame: ICF RSV GCT DNA DA1 DA2 SNA SA1 SA2 SID, then MRC SRC; a response adds the
// end code MRES SRES before its data. Numbers inside frames are big-endian.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plc {

inline constexpr uint16_t kFinsPort = 9600;

// Commands, MRC << 8 | SRC.
inline constexpr uint16_t kFinsMemoryAreaRead = 0x0101;
inline constexpr uint16_t kFinsMemoryAreaWrite = 0x0102;
inline constexpr uint16_t kFinsControllerStatusRead = 0x0601;

// End codes the simulator answers with (the client passes any end code through).
inline constexpr uint16_t kFinsEndUndefinedCommand = 0x0401;
inline constexpr uint16_t kFinsEndCommandTooShort = 0x1002;
inline constexpr uint16_t kFinsEndNoSuchArea = 0x1101;
inline constexpr uint16_t kFinsEndAddressRange = 0x1103;
// Bit 15 (a relay error on the way) and bits 6-7 (CPU error flags) are no part of the code.
inline constexpr uint16_t kFinsEndCodeMask = 0x7F3F;
inline constexpr uint16_t MaskFinsEndCode(uint16_t code) { return code & kFinsEndCodeMask; }

// Words one frame carries at most.
inline constexpr int kFinsMaxReadWords = 999;
inline constexpr int kFinsMaxWriteWords = 996;
// The controller-status response: status, mode, four 2-byte error fields, a 16-byte message.
inline constexpr size_t kFinsControllerStatusSize = 26;

inline constexpr size_t kFinsHeaderSize = 10;
inline constexpr size_t kFinsCommandMinSize = kFinsHeaderSize + 2;
inline constexpr size_t kFinsResponseMinSize = kFinsHeaderSize + 4;
// The longest frame either side sends: a response of kFinsMaxReadWords words.
inline constexpr size_t kFinsMaxFrameSize = kFinsResponseMinSize + 2 * kFinsMaxReadWords;

struct FinsAddress {
    uint8_t network = 0;
    uint8_t node = 0;
    uint8_t unit = 0;
    bool operator==(const FinsAddress&) const = default;
};

struct FinsHeader {
    uint8_t icf = 0x80;  // bit 6 set marks a response
    uint8_t rsv = 0;
    uint8_t gct = 0x02;
    FinsAddress destination;
    FinsAddress source;
    uint8_t sid = 0;
    bool IsResponse() const { return (icf & 0x40) != 0; }
    bool operator==(const FinsHeader&) const = default;
};

// The header of our requests: ICF 80, GCT 02, to destination, from (network 0, sourceNode,
// unit 0), with the service id sid.
FinsHeader FinsRequestHeader(const FinsAddress& destination, uint8_t sourceNode, uint8_t sid);
// The header of the response to a request: ICF C0, addresses swapped, the same service id.
FinsHeader FinsResponseHeader(const FinsHeader& request);

struct FinsCommandFrame {
    FinsHeader header;
    uint16_t command = 0;
    std::vector<uint8_t> parameters;
};

struct FinsResponseFrame {
    FinsHeader header;
    uint16_t command = 0;
    uint16_t endCode = 0;  // as sent, flags included
    std::vector<uint8_t> data;
};

std::vector<uint8_t> EncodeFinsCommand(const FinsCommandFrame& frame);
std::vector<uint8_t> EncodeFinsResponse(const FinsResponseFrame& frame);
// False for bytes too short to hold the frame's fixed part, or of the other direction.
bool DecodeFinsCommand(const uint8_t* bytes, size_t size, FinsCommandFrame* frame);
bool DecodeFinsResponse(const uint8_t* bytes, size_t size, FinsResponseFrame* frame);

// The parameters of a memory-area read or write: area, first word, bit 00, word count, and for
// a write the words themselves.
struct FinsMemoryAreaParameters {
    uint8_t area = 0;
    uint16_t word = 0;
    uint8_t bit = 0;
    uint16_t count = 0;
};
inline constexpr size_t kFinsMemoryAreaParametersSize = 6;
std::vector<uint8_t> FinsReadParameters(uint8_t area, uint16_t word, uint16_t count);
std::vector<uint8_t> FinsWriteParameters(uint8_t area, uint16_t word, const uint16_t* words, uint16_t count);
// False when fewer than six bytes are given.
bool DecodeFinsMemoryArea(const std::vector<uint8_t>& parameters, FinsMemoryAreaParameters* out);

// Big-endian 16-bit words, as read data and write parameters carry them.
void PutFinsWords(const uint16_t* words, size_t count, std::vector<uint8_t>* out);
void GetFinsWords(const uint8_t* bytes, size_t count, uint16_t* words);

// ---- FINS/TCP ----
// "FINS", the length of what follows it (4 bytes), the command (4), the error code (4), then
// the command's data.
inline constexpr uint32_t kFinsTcpNodeRequest = 0;  // client to server: client node (0 = assign one)
inline constexpr uint32_t kFinsTcpNodeReply = 1;    // server to client: client node, server node
inline constexpr uint32_t kFinsTcpFrameSend = 2;    // a FINS frame
inline constexpr uint32_t kFinsTcpErrorNotice = 3;  // the other side refused a frame
inline constexpr size_t kFinsTcpHeaderSize = 16;
// The length field counts the command and error code (8 bytes) and the data.
inline constexpr uint32_t kFinsTcpMinLength = 8;
inline constexpr uint32_t kFinsTcpMaxLength = 8 + kFinsMaxFrameSize;
// Error codes of the FINS/TCP header.
inline constexpr uint32_t kFinsTcpErrorNotFins = 0x01;
inline constexpr uint32_t kFinsTcpErrorTooLong = 0x02;
inline constexpr uint32_t kFinsTcpErrorUnsupported = 0x03;
inline constexpr uint32_t kFinsTcpErrorNodeInUse = 0x21;
inline constexpr uint32_t kFinsTcpErrorNodeOutOfRange = 0x23;
inline constexpr uint32_t kFinsTcpErrorSameNodeAsServer = 0x24;
inline constexpr uint32_t kFinsTcpErrorNoFreeNode = 0x25;

struct FinsTcpFrame {
    uint32_t command = 0;
    uint32_t errorCode = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> EncodeFinsTcpFrame(uint32_t command, uint32_t errorCode, const std::vector<uint8_t>& data);
std::vector<uint8_t> EncodeFinsNodeRequest(uint32_t clientNode);
std::vector<uint8_t> EncodeFinsNodeReply(uint32_t clientNode, uint32_t serverNode);
// The node request's client node; false unless it is a node request with its 4 bytes.
bool DecodeFinsNodeRequest(const FinsTcpFrame& frame, uint32_t* clientNode);
// The nodes of a node reply; false unless it is an error-free node reply with its 8 bytes.
bool DecodeFinsNodeReply(const FinsTcpFrame& frame, uint32_t* clientNode, uint32_t* serverNode);

enum class FinsTcpDecode {
    kNeedMore,  // no complete frame yet
    kFrame,     // one frame taken, *consumed bytes
    kBroken,    // not "FINS", or a length outside kFinsTcpMinLength..kFinsTcpMaxLength: the
                // stream cannot be followed any further
};
// Takes the first frame of a received stream.
FinsTcpDecode DecodeFinsTcpFrame(const uint8_t* bytes, size_t size, FinsTcpFrame* frame, size_t* consumed);

} // namespace plc
