// Feeds arbitrary bytes to the FINS client's reading of a UDP datagram as the response to its
// request: decoded where it lies, matched by service id and command, judged by its end code and
// data length, and the words taken out of an accepted response. Input: one byte of the service
// id asked for, two bytes of the command (0101 read, 0102 write, 0601 status), two bytes of the
// word count asked for, then the datagram.
#include "platform/plc/FinsClient.h"
#include "platform/plc/FinsFrame.h"
#include "platform/plc/PlcLinkResult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t sid = data[0];
    const uint16_t command = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const size_t count = static_cast<size_t>(data[3] << 8 | data[4]) % (plc::kFinsMaxReadWords + 1);
    // A datagram of exactly its bytes: any read past them is caught.
    const size_t length = size - 5;
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(datagram.get(), data + 5, length);

    plc::FinsResponseFrame response;
    if (!plc::DecodeFinsResponse(datagram.get(), length, &response)) return 0;
    if (response.data.size() + plc::kFinsResponseMinSize != length) __builtin_trap();
    if (response.header.sid != sid || response.command != command) return 0;  // dropped
    const size_t expected = command == plc::kFinsControllerStatusRead ? plc::kFinsControllerStatusSize
                            : command == plc::kFinsMemoryAreaRead     ? 2 * count
                                                                      : 0;
    const int result = plc::FinsResponseResult(response, expected);
    if (result == plc::kOk) {
        if (response.data.size() != expected) __builtin_trap();
        std::vector<uint16_t> words(count);
        if (command == plc::kFinsMemoryAreaRead) plc::GetFinsWords(response.data.data(), count, words.data());
    } else if (result != plc::kBadReply && (result <= 0 || result > plc::kFinsEndCodeMask)) {
        __builtin_trap();
    }
    return 0;
}
