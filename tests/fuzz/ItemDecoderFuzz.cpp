// Decodes arbitrary bytes as a binary data item, directly and through a stream. A tree that
// decodes must encode again, and that encoding must decode back to the same bytes.
#include "common/JexMemoryStream.h"
#include "common/JexXmlItem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JexXmlItem item;
    int64_t position = 0;
    if (item.ReadBinary(data, static_cast<int64_t>(size), position)) {
        if (position <= 0 || position > static_cast<int64_t>(size)) __builtin_trap();
        JexMemoryStream encoded;
        item.SaveToStream(encoded);
        if (encoded.GetSize() > 0) {
            JexXmlItem again;
            if (!again.LoadFromStream(encoded)) __builtin_trap();
            JexMemoryStream reencoded;
            again.SaveToStream(reencoded);
            if (reencoded.GetSize() != encoded.GetSize() ||
                std::memcmp(reencoded.GetMemory(), encoded.GetMemory(),
                            static_cast<size_t>(encoded.GetSize())) != 0)
                __builtin_trap();
            (void)again.ToString();
        }
    }

    // Through a stream whose buffer holds stale bytes beyond the valid ones.
    JexMemoryStream stream;
    static const uint8_t stale[64] = {0x01, 0x01, 0x01, 0x01};
    stream.Write(stale, sizeof stale);
    stream.SetPosition(0);
    if (size > 0) stream.Write(data, static_cast<int>(size));
    stream.SetSize(static_cast<int>(size));
    JexXmlItem fromStream;
    (void)fromStream.LoadFromStream(stream);
    return 0;
}
