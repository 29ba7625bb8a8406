#pragma once
// The binary form of a data item tree: per item its tag, its attributes, a SECS-II style
// format byte with a big-endian length of 1 to 3 bytes, then its data or its children.
// Every length and count is bounded before use when decoding, and the decoder stops at a
// fixed nesting depth, so outside bytes can neither overread nor exhaust the stack. What one
// decoding may make is budgeted for the whole item, not per level (JexItemDecodeBudget): lists
// grow as their children are read, so a claimed count allocates nothing ahead of its bytes.
#include <cstdint>

class JexItemDecodeBudget;
class JexMemoryStream;
class JexXmlItem;

class JexItemBinaryCodec {
public:
    // Deepest nesting the decoder accepts; the root is level 1.
    static constexpr int MaxDepth = 256;
    // Longest tag, attribute name or attribute value a length byte can describe; longer
    // ones are written cut to this.
    static constexpr int MaxTextLength = 255;
    // Largest data length or child count the three length bytes can describe.
    static constexpr int64_t MaxLength = 0xFFFFFF;

    // Appends the item's encoding at the stream's position. An item that cannot be written
    // (no type, or data or children beyond MaxLength) writes nothing, and is neither
    // written nor counted as a child of its list.
    static void Write(const JexXmlItem& item, JexMemoryStream& stream);
    // Decodes one item from bytes[position..size) into item and moves position past it.
    // False when the bytes are bad, end early, nest too deep or would make more than the
    // budget allows; the item then holds what was decoded so far.
    static bool Read(JexXmlItem& item, const uint8_t* bytes, int64_t size, int64_t& position);

    // True when Write writes the item.
    static bool Writable(const JexXmlItem& item);

private:
    static bool ReadItem(JexXmlItem& item, const uint8_t* bytes, int64_t size,
                         int64_t& position, int depth, JexItemDecodeBudget& budget);
    static int64_t WrittenChildren(const JexXmlItem& item);
};
