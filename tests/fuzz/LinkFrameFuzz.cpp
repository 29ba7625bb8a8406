// Feeds arbitrary bytes to the server link's frame reader, in pieces, and decodes them directly
// as one item. An item that decodes must encode to exactly its encoded size, and that encoding
// must decode and encode again to the same bytes. One reader serves every input, each on a
// connection of its own, as a client's reader serves connection after connection; it never
// allocates its buffer again. A payload that the "PortSetRequest" reader takes straight from its
// bytes must decode to a message with the same entries.
#include "common/JexXmlItem.h"
#include "server/OstrelFrameReader.h"
#include "server/OstrelItemCodec.h"
#include "server/OstrelPortSetFrame.h"
#include "server/OstrelPortSetRequest.h"
#include "tests/server/MemoryByteSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

class Discard : public OstrelFrameReader::Handler {
public:
    void HandleFrameMessage(JexXmlItem& message) override { (void)message.Item("Name").ToString(); }
    void OnReaderIdle() override {}
    void WriteReaderTrace(const std::string&) override {}
};

std::vector<uint8_t> Encode(const JexXmlItem& item) {
    std::vector<uint8_t> bytes(static_cast<size_t>(OstrelItemCodec::GetEncodedSize(item)));
    int64_t position = 0;
    OstrelItemCodec::EncodeItem(bytes.data(), position, item);
    if (position != static_cast<int64_t>(bytes.size())) __builtin_trap();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A frame's item starts after its header and name.
    const int64_t start = size >= 6 && data[0] == 0xFF ? 6 + data[5] : 0;
    JexXmlItem item;
    int64_t position = start;
    if (OstrelItemCodec::DecodeItem(data, static_cast<int64_t>(size), position, item)) {
        if (position <= start || position > static_cast<int64_t>(size)) __builtin_trap();
        const std::vector<uint8_t> encoded = Encode(item);
        JexXmlItem again;
        int64_t end = 0;
        if (!OstrelItemCodec::DecodeItem(encoded.data(), static_cast<int64_t>(encoded.size()), end, again))
            __builtin_trap();
        if (end != static_cast<int64_t>(encoded.size()) || Encode(again) != encoded) __builtin_trap();
    }

    if (size >= 6 && data[0] == 0xFF) {
        static const OstrelPortSetFrame frames;
        std::map<uint32_t, uint32_t> straight;
        if (frames.Read(data + 5, size - 5, [&](uint32_t port, uint32_t value) { straight[port] = value; })) {
            JexXmlItem message;
            int64_t at = start;
            if (!OstrelItemCodec::DecodeItem(data, static_cast<int64_t>(size), at, message) ||
                !OstrelPortSetRequest::IsPortSetRequest(message) || OstrelPortSetRequest::Read(message) != straight)
                __builtin_trap();
        }
    }

    // The first byte chooses the piece size, so frames are also cut across arrivals.
    static linktest::MemoryByteSource source;
    static Discard handler;
    static OstrelFrameReader reader(source, handler);
    source.NewConnection();
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    for (size_t offset = 0; offset < size; offset += piece) {
        source.Receive(data + offset, std::min(piece, size - offset));
        for (int step = 0; step < 8; ++step) reader.Step();
    }
    for (int step = 0; step < 8; ++step) reader.Step();
    return 0;
}
