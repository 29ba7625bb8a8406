// Feeds arbitrary bytes to the MC protocol client's 1E reply handling, with the request the
// reply answers (the 1E reply has no length: its request says how long it is).
// Input: [1 byte: request length n][n request bytes][the reply].
#include "platform/plc/Mc1EFrame.h"
#include "platform/plc/PlcLinkResult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The data bytes a successful reply to the request carries.
size_t DataBytes(const uint8_t* request, size_t size) {
    if (size < plc::Mc1EFrame::kBatchHeaderSize) return 0;
    const size_t points = request[10] == 0 ? 256 : request[10];
    if (request[0] == plc::Mc1EFrame::kReadWords) return 2 * points;
    if (request[0] == plc::Mc1EFrame::kReadBits) return plc::McPackedBitBytes(points);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t requestSize = data[0] <= size - 1 ? data[0] : size - 1;
    const uint8_t* request = data + 1;
    const uint8_t command = requestSize > 0 ? request[0] : 0;
    const size_t asked = DataBytes(request, requestSize);
    const size_t length = size - 1 - requestSize;
    std::unique_ptr<uint8_t[]> reply(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(reply.get(), request + requestSize, length);

    for (size_t have = 0; have <= length; ++have) {
        const auto extent =
            plc::Mc1EFrame::MeasureReply(std::span<const uint8_t>(reply.get(), have), command, asked);
        if (extent.state != plc::PlcTcpLink::ReplyExtent::State::kNeedMore) break;
    }
    std::span<const uint8_t> out;
    const int result =
        plc::Mc1EFrame::ParseReply(std::span<const uint8_t>(reply.get(), length), command, asked, &out);
    if (result == plc::kOk && out.size() != asked) __builtin_trap();
    if (result < 0 && result != plc::kBadReply) __builtin_trap();
    return 0;
}
