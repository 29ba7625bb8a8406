// Feeds arbitrary bytes to the FINS/TCP client's reading of its received stream, handed over in
// pieces as a socket might: frames are cut off the front as soon as they are whole, a broken
// stream ends the reading, and each frame is read as the handshake's node reply or a FINS
// response. Input: one byte of piece size, then the stream.
#include "platform/plc/FinsFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] ? data[0] : 1;
    std::vector<uint8_t> received;
    for (size_t at = 1; at < size;) {
        const size_t take = size - at < piece ? size - at : piece;
        received.insert(received.end(), data + at, data + at + take);
        at += take;
        for (;;) {
            plc::FinsTcpFrame frame;
            size_t consumed = 0;
            const plc::FinsTcpDecode state = plc::DecodeFinsTcpFrame(received.data(), received.size(), &frame, &consumed);
            if (state == plc::FinsTcpDecode::kBroken) return 0;
            if (state == plc::FinsTcpDecode::kNeedMore) break;
            if (consumed < plc::kFinsTcpHeaderSize || consumed > received.size() ||
                consumed != plc::kFinsTcpHeaderSize + frame.data.size() ||
                frame.data.size() > plc::kFinsTcpMaxLength - plc::kFinsTcpMinLength)
                __builtin_trap();
            uint32_t client = 0, server = 0;
            if (plc::DecodeFinsNodeReply(frame, &client, &server) && frame.data.size() != 8) __builtin_trap();
            plc::FinsResponseFrame response;
            if (frame.command == plc::kFinsTcpFrameSend)
                plc::DecodeFinsResponse(frame.data.data(), frame.data.size(), &response);
            received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(consumed));
        }
    }
    return 0;
}
