#pragma once
// The item layout of the TCP link between servers. Per item: tag length and tag, attribute
// count and attributes (key length, key, value length, value) in ascending key order, a format
// byte (format code * 4 + number of length bytes), a big-endian length of 1 to 3 bytes (child
// count of a list, data bytes otherwise), then the children or the little-endian data. An item
// without a type is written with the format byte 0xFD and length 0.
//
// Decoding trusts nothing: it never reads past the given size, a child count the bytes left
// cannot hold fails before anything is allocated, and nesting deeper than MaxDepth fails. What
// one item may make is budgeted for its whole tree, not per level (JexItemDecodeBudget): a
// list's children are made as they are decoded, the tree holds at most as many items as its
// bytes can encode, and its memory stays within the budget's cap.
#include <cstdint>

class JexItemDecodeBudget;
class JexXmlItem;

class OstrelItemCodec {
public:
    // Deepest nesting the decoder accepts; the root is level 1.
    static constexpr int MaxDepth = 64;
    // Longest tag, attribute key or attribute value a length byte describes; longer ones are
    // written cut to this. Likewise only the first MaxAttributes attributes are written.
    static constexpr int MaxTextLength = 255;
    static constexpr int MaxAttributes = 255;
    // Largest child count or data length three length bytes describe. Callers keep whole
    // messages below it (the frame's payload cap does), so no length is ever cut.
    static constexpr int64_t MaxLength = 0xFFFFFF;
    // The format byte of an item without a type: code 63 with one length byte.
    static constexpr uint8_t UntypedFormat = 0xFD;

    // The number of bytes EncodeItem writes for the item.
    static int64_t GetEncodedSize(const JexXmlItem& item);
    // Writes the item at buffer[position] and moves position past it; the buffer must have
    // GetEncodedSize(item) bytes of room there.
    static void EncodeItem(uint8_t* buffer, int64_t& position, const JexXmlItem& item);
    // Reads one item from buffer[position..size) into a fresh item and moves position past it.
    // False for a malformed item, or one whose tree would pass the budget; the item then holds
    // what was read so far. A format code that is neither a list nor a data type leaves the
    // item without a type and takes no data bytes.
    static bool DecodeItem(const uint8_t* buffer, int64_t size, int64_t& position, JexXmlItem& item);
    // The same within a budget of the caller's.
    static bool DecodeItem(const uint8_t* buffer, int64_t size, int64_t& position, JexXmlItem& item,
                           JexItemDecodeBudget& budget);
};
