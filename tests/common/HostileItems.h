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

// The head of an item with the tag "Name" and no attributes.
inline void AppendNameTag(std::vector<uint8_t>& bytes) { bytes.insert(bytes.end(), {0x04, 'N', 'a', 'm', 'e', 0x00}); }

// An item "Name" holding `count` 8-byte floats of the bytes 7F: about 1.4e306 in either byte
// order, over 300 digits each in text.
inline std::vector<uint8_t> NameOfFloats(uint32_t count) {
    std::vector<uint8_t> bytes;
    const uint32_t length = 8 * count;
    AppendNameTag(bytes);
    bytes.insert(bytes.end(), {0x83, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length)});
    bytes.resize(bytes.size() + length, 0x7F);
    return bytes;
}

// A list "Name" around a chain of lists `levels` deep whose last holds `count` empty lists: in
// text, each of those is indented by the whole depth.
inline std::vector<uint8_t> NameOfDeepLists(int levels, uint32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(6 + 6 * static_cast<size_t>(levels) + 4 * static_cast<size_t>(count));
    AppendNameTag(bytes);
    bytes.insert(bytes.end(), {0x03, 0x00, 0x00, 0x01});
    for (int level = 1; level < levels; ++level) AppendListHead(bytes, 1);
    AppendListHead(bytes, count);
    for (uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00});
    return bytes;
}

} // namespace itemtest
