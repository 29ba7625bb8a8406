// Feeds arbitrary bytes to the MC protocol client's 3E reply handling: measured as they would
// arrive, then judged against the data the request asked for. Input: [2 bytes: data bytes
// asked, little-endian][the reply].
#include "platform/plc/Mc3EFrame.h"
#include "platform/plc/PlcLinkResult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t asked = static_cast<size_t>(data[0] | (data[1] << 8));
    const size_t length = size - 2;
    // A buffer of exactly the reply's bytes: any read past them is caught.
    std::unique_ptr<uint8_t[]> reply(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(reply.get(), data + 2, length);

    for (size_t have = 0; have <= length; ++have) {
        const auto extent = plc::Mc3EFrame::MeasureReply(std::span<const uint8_t>(reply.get(), have));
        if (extent.state != plc::PlcTcpLink::ReplyExtent::State::kNeedMore) break;
    }
    std::span<const uint8_t> out;
    const int result = plc::Mc3EFrame::ParseReply(std::span<const uint8_t>(reply.get(), length), asked, &out);
    if (result == plc::kOk && (out.size() != asked || out.data() + out.size() != reply.get() + length))
        __builtin_trap();
    if (result < 0 && result != plc::kBadReply) __builtin_trap();
    return 0;
}
