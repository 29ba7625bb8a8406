// Feeds arbitrary bytes to a bus end's reading half as the records another process left in
// its read buffer: each record is read where it lies, bounded by the bytes that exist, and
// handed to reassembly; whole messages are decoded as data items. Input: a sequence of
// [16-bit length][that many record bytes, from the flag on][one byte of elapsed time, x100 ms].
#include "transport/JexMmfBusPayload.h"
#include "transport/JexMmfBusReassembly.h"
#include "transport/JexMmfBusRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JexMmfBusReassembly reassembly;
    uint64_t now = 5000;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        if (length > size - at) length = size - at;
        // A buffer of exactly the record's bytes: any read past them is caught.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[length ? length : 1]);
        if (length) std::memcpy(buffer.get(), data + at, length);
        at += length;
        if (at < size) now += static_cast<uint64_t>(data[at++]) * 100;

        JexMmfBusRecord::Fragment fragment;
        const bool readable = JexMmfBusRecord::Parse(buffer.get(), length, fragment);
        if (readable && fragment.dataOffset + static_cast<size_t>(fragment.dataLength) > length) __builtin_trap();
        if (fragment.channelId.size() > JexMmfBusRecord::kMaxNameLength ||
            fragment.messageId.size() > JexMmfBusRecord::kMaxNameLength)
            __builtin_trap();

        reassembly.DropStale(now);
        JexMmfBusReassembly::Outcome outcome = reassembly.Take(buffer.get(), length, now);
        if (outcome.kind == JexMmfBusReassembly::Outcome::Kind::Complete) {
            if (static_cast<int64_t>(outcome.data.size()) > JexMmfBusRecord::kMaxMessageSize) __builtin_trap();
            std::string bytes = outcome.data;
            JexXmlItem item;
            (void)JexMmfItemPayload::Decode(bytes, outcome.singleFragment, item);
        }
    }
    return 0;
}
