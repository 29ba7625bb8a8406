/*
 * Encodes an item tree into the link's byte layout and decodes it back. GetEncodedSize and
 * EncodeItem walk the tree the same way and apply the same TextLength and MaxAttributes cuts, so
 * the computed size is exactly the number of bytes written. DecodeAt reads the layout recursively.
 * It checks every length against the bytes left and charges each tag, attribute, item and list's
 * children to one JexItemDecodeBudget shared by the whole tree.
 */
#include "server/OstrelItemCodec.h"

#include "common/JexItemDecodeBudget.h"
#include "common/JexXmlItem.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int64_t kMinItemBytes = JexItemDecodeBudget::kMinItemBytes;

int64_t TextLength(const std::string& text) {
    // Texts longer than 255 bytes are counted and written cut, so that their length fits one byte.
    return std::min<int64_t>(static_cast<int64_t>(text.size()), OstrelItemCodec::MaxTextLength);
}

// Format byte and length bytes of a body (or child count) of that length.
int64_t HeaderSize(int64_t length) { return length <= 0xFF ? 2 : length <= 0xFFFF ? 3 : 4; }

bool IsDataType(int type) { return type != JexXmlItem::TypeL && type != JexXmlItem::TypeNone; }

int64_t TagAndAttributesSize(const JexXmlItem& item) {
    // The tag length byte, the tag and the attribute count byte come first, and each attribute
    // adds its two length bytes and both texts: tag "A" with k="v" gives 3 + 4 = 7.
    int64_t size = 1 + TextLength(item.GetTagName()) + 1;
    int written = 0;
    for (const auto& [key, value] : item.GetAttributes()) {
        // The loop breaks on the 256th attribute, matching EncodeItem, which writes only
        // MaxAttributes.
        if (written++ == OstrelItemCodec::MaxAttributes) break;
        size += 2 + TextLength(key) + TextLength(value);
    }
    return size;
}

void PutText(uint8_t* buffer, int64_t& position, const std::string& text) {
    const int64_t length = TextLength(text);
    buffer[position++] = static_cast<uint8_t>(length);
    std::memcpy(buffer + position, text.data(), static_cast<size_t>(length));
    position += length;
}

void PutHeader(uint8_t* buffer, int64_t& position, int type, int64_t length) {
    // A code of 5 with length 300 takes two length bytes: the format byte is (5 << 2) | 2 = 0x16,
    // followed by 01 2C, high byte first.
    const int lengthBytes = static_cast<int>(HeaderSize(length) - 1);
    buffer[position++] = static_cast<uint8_t>((type << 2) | lengthBytes);
    for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8)
        buffer[position++] = static_cast<uint8_t>((length >> shift) & 0xFF);
}

// Reads a length byte and the text after it; false when they do not fit.
bool TakeText(const uint8_t* buffer, int64_t size, int64_t& position, std::string& text) {
    if (position >= size) return false;
    const int64_t length = buffer[position];
    // The length byte itself takes one byte: at position 10 of 12, a length of 2 leaves only 1
    // byte and fails.
    if (length > size - position - 1) return false;
    text.assign(reinterpret_cast<const char*>(buffer + position + 1), static_cast<size_t>(length));
    position += 1 + length;
    return true;
}

bool DecodeAt(const uint8_t* buffer, int64_t size, int64_t& position, JexXmlItem& item, int depth,
              JexItemDecodeBudget& budget) {
    // The root is level 1 and each child one deeper, so at most 64 nested levels decode.
    if (depth > OstrelItemCodec::MaxDepth || item.IsNull()) return false;
    std::string text;
    if (!TakeText(buffer, size, position, text)) return false;
    if (!budget.TakeMemory(JexItemDecodeBudget::TextCost(text.size()))) return false;
    item.SetTagName(text);

    if (position >= size) return false;
    const int attributes = buffer[position++];
    for (int i = 0; i < attributes; ++i) {
        std::string value;
        if (!TakeText(buffer, size, position, text) || !TakeText(buffer, size, position, value)) return false;
        if (!budget.TakeMemory(JexItemDecodeBudget::AttributeCost(text.size(), value.size()))) return false;
        item.SetAttribute(text, value);
    }

    if (position >= size) return false;
    const int format = buffer[position++];
    const int code = format >> 2;
    const int lengthBytes = format & 3;
    // The encoder never writes 0 length bytes, and the bytes it names must be present before they
    // are read.
    if (lengthBytes == 0 || lengthBytes > size - position) return false;
    int64_t length = 0;
    for (int i = 0; i < lengthBytes; ++i) length = (length << 8) | buffer[position++];

    if (code == JexXmlItem::TypeL) {
        item.SetType(JexXmlItem::TypeL);
        item.SetCount(0);
        // Every child takes a few bytes: a count the rest cannot hold fails before allocating.
        if (length > (size - position) / kMinItemBytes) return false;
        // Room first, from the frame's budget; each child is made as it is decoded.
        if (!budget.ReserveChildren(item, length)) return false;
        // A failing child ends the list; the children made so far stay in the item.
        for (int64_t i = 0; i < length; ++i)
            if (!DecodeAt(buffer, size, position, item.AddItem(), depth + 1, budget)) return false;
        return true;
    }
    if (!item.IsValidType(code)) return true; // unknown code: no type, no data bytes taken
    if (length > size - position) return false;
    if (!budget.TakeMemory(JexItemDecodeBudget::ItemCost(code))) return false;
    item.SetType(code);
    item.SetData(buffer + position, static_cast<int>(length));
    if (item.GetDataLength() < length) return false; // no memory for the data
    position += length;
    return true;
}

} // namespace

int64_t OstrelItemCodec::GetEncodedSize(const JexXmlItem& item) {
    const int64_t size = TagAndAttributesSize(item);
    const int type = item.GetType();
    // An untyped item ends in two bytes: UntypedFormat and a length of 0.
    if (type == JexXmlItem::TypeNone) return size + 2;
    if (IsDataType(type)) return size + HeaderSize(item.GetDataLength()) + item.GetDataLength();
    const int count = item.GetCount();
    int64_t body = 0;
    for (int i = 0; i < count; ++i) body += GetEncodedSize(item.ChildAt(i));
    // A list's header is sized by its child count, and then each child is counted in full,
    // recursively.
    return size + HeaderSize(count) + body;
}

void OstrelItemCodec::EncodeItem(uint8_t* buffer, int64_t& position, const JexXmlItem& item) {
    PutText(buffer, position, item.GetTagName());
    // A std::map yields attributes in ascending key order, as the layout requires; this loop and
    // TagAndAttributesSize stop at the same count.
    const std::map<std::string, std::string> attributes = item.GetAttributes();
    const int count = static_cast<int>(std::min<size_t>(attributes.size(), MaxAttributes));
    buffer[position++] = static_cast<uint8_t>(count);
    auto attribute = attributes.begin();
    for (int i = 0; i < count; ++i, ++attribute) {
        PutText(buffer, position, attribute->first);
        PutText(buffer, position, attribute->second);
    }

    const int type = item.GetType();
    if (type == JexXmlItem::TypeNone) {
        buffer[position++] = UntypedFormat;
        buffer[position++] = 0;
        return;
    }
    if (IsDataType(type)) {
        const int64_t length = item.GetDataLength();
        PutHeader(buffer, position, type, length);
        // Data that is missing is written as zeros, so the number of bytes written still matches
        // GetEncodedSize.
        if (length > 0 && item.GetData() != nullptr)
            std::memcpy(buffer + position, item.GetData(), static_cast<size_t>(length));
        else if (length > 0)
            std::memset(buffer + position, 0, static_cast<size_t>(length));
        position += length;
        return;
    }
    const int children = item.GetCount();
    PutHeader(buffer, position, type, children);
    for (int i = 0; i < children; ++i) EncodeItem(buffer, position, item.ChildAt(i));
}

bool OstrelItemCodec::DecodeItem(const uint8_t* buffer, int64_t size, int64_t& position, JexXmlItem& item) {
    // Position may equal size; DecodeAt then fails at its first length byte.
    if (buffer == nullptr || size < 0 || position < 0 || position > size) return false;
    // The budget is set from the bytes this item may read, size - position.
    JexItemDecodeBudget budget(size - position);
    return DecodeAt(buffer, size, position, item, 1, budget);
}

// The caller's budget is charged instead of a fresh one, so its limits can cover more than this
// one item.
bool OstrelItemCodec::DecodeItem(const uint8_t* buffer, int64_t size, int64_t& position, JexXmlItem& item,
                                 JexItemDecodeBudget& budget) {
    if (buffer == nullptr || size < 0 || position < 0 || position > size) return false;
    return DecodeAt(buffer, size, position, item, 1, budget);
}
