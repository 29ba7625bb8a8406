#pragma once
// Encoded items a hostile peer would send, in the layout both item codecs share: empty tags, no
// attributes, lists with three length bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace itemtest {

// A list head claiming count children.
inline void AppendListHead(std::vector<uint8_t>& bytes, uint32_t count) {
    bytes.insert(bytes.end(), {0x00, 0x00, 0x03, static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count)});
}

// `size` bytes: lists nested `levels` deep, each claiming as many children as the bytes left at
// its level could hold (capped at three length bytes), then empty lists to fill.
inline std::vector<uint8_t> NestedCounts(size_t size, int levels = 64) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    for (int level = 0; level < levels && bytes.size() + 6 <= size; ++level)
        AppendListHead(bytes, static_cast<uint32_t>(std::min<size_t>((size - bytes.size() - 6) / 4, 0xFFFFFF)));
    while (bytes.size() + 4 <= size) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00});
    return bytes;
}

// A list of `count` empty lists, four bytes each.
inline std::vector<uint8_t> TinyItems(uint32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(6 + 4 * static_cast<size_t>(count));
    AppendListHead(bytes, count);
    for (uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00});
    return bytes;
}

} // namespace itemtest
