/*
 * Turns a data item tree into bytes and back. Write checks Writable, builds one header (tag,
 * attribute count, name/value pairs, format byte, big-endian length) and appends it to the stream,
 * then appends the item's data or recurses into its children. Read makes one JexItemDecodeBudget
 * from the bytes left after position and hands it to ReadItem. ReadItem recurses with a depth
 * count, tests every length against the bytes that remain, and charges the budget before each tag,
 * attribute, item or list allocation. A list's written count comes from WrittenChildren, so
 * skipped children are not counted.
 */
#include "common/JexItemBinaryCodec.h"

#include "common/JexItemDecodeBudget.h"
#include "common/JexMemoryStream.h"
#include "common/JexXmlItem.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kMinItemBytes = JexItemDecodeBudget::kMinItemBytes;

// A text becomes one length byte followed by at most 255 bytes. A 300-byte tag is written as the
// byte 0xFF and then its first 255 bytes.
void AppendText(std::string& out, const std::string& text) {
    const size_t length = std::min<size_t>(text.size(), JexItemBinaryCodec::MaxTextLength);
    out += static_cast<char>(length);
    out.append(text, 0, length);
}

// A text of n bytes after its length byte, taken up to its first zero byte.
std::string TextUpToZero(const uint8_t* bytes, size_t n) {
    const char* text = reinterpret_cast<const char*>(bytes);
    // A zero byte inside the text cuts it short, for example length 5 "ab\0cd" gives "ab". The
    // caller still moves past all n bytes.
    const void* zero = std::memchr(text, 0, n);
    return std::string(text, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : n);
}

// Reads a length byte and the text after it; false when they do not fit.
bool ReadText(const uint8_t* bytes, int64_t size, int64_t& position, std::string& text) {
    if (position >= size) return false;
    const int64_t length = bytes[position];
    // The text must fit in the bytes after its length byte. With size 10 and position 7, two bytes
    // follow, so a length of 3 fails.
    if (length > size - position - 1) return false;
    text = TextUpToZero(bytes + position + 1, static_cast<size_t>(length));
    position += 1 + length;
    return true;
}

} // namespace

// Counts only the children Write will emit, so the list's length field matches what follows it.
int64_t JexItemBinaryCodec::WrittenChildren(const JexXmlItem& item) {
    int64_t count = 0;
    for (const JexXmlItem& child : item.children_)
        if (Writable(child)) ++count;
    return count;
}

bool JexItemBinaryCodec::Writable(const JexXmlItem& item) {
    if (item.IsNull()) return false;
    const int type = item.type_;
    if (type == JexXmlItem::TypeNone || !JexXmlItem::IsValidCode(type)) return false;
    // A list whose direct child count is within the limit skips the recount. Otherwise only its
    // writable children count against MaxLength.
    if (type == JexXmlItem::TypeL)
        return static_cast<int64_t>(item.children_.size()) <= MaxLength ||
               WrittenChildren(item) <= MaxLength;
    const int64_t length = static_cast<int64_t>(item.count_) * JexXmlItem::ElementSizeOf(type);
    // The length is count times element size. A negative result fails here, and a value item also
    // needs a buffer that holds that many bytes, unless it is empty.
    if (length > MaxLength || length < 0) return false;
    return length == 0 || (item.data_ && length <= item.capacity_);
}

void JexItemBinaryCodec::Write(const JexXmlItem& item, JexMemoryStream& stream) {
    if (!Writable(item)) return;
    const int type = item.type_;
    const bool list = type == JexXmlItem::TypeL;
    const int64_t length =
        list ? WrittenChildren(item)
             : static_cast<int64_t>(item.count_) * JexXmlItem::ElementSizeOf(type);
    // The length uses as few bytes as it fits in. For example, 300 takes two bytes (0x01 0x2C) and
    // 70000 takes three.
    const int lengthBytes = length >= 65536 ? 3 : length >= 256 ? 2 : 1;

    std::string header;
    AppendText(header, item.tagName_);
    // The count is capped at 255, and the loop stops after that many pairs so that it matches the
    // count byte.
    const size_t attributes = std::min<size_t>(item.Attributes().size(), MaxTextLength);
    header += static_cast<char>(attributes);
    size_t written = 0;
    for (const auto& [name, value] : item.Attributes()) {
        if (written++ == attributes) break;
        AppendText(header, name);
        AppendText(header, value);
    }
    // The type goes in the upper bits and the number of length bytes (1 to 3) in the low two bits.
    header += static_cast<char>((type << 2) | lengthBytes);
    for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8)
        header += static_cast<char>((length >> shift) & 0xFF);
    // The header is collected in a string so that it reaches the stream in one write.
    stream.Write(header.data(), static_cast<int>(header.size()));

    if (!list) {
        if (length > 0) stream.Write(item.data_.get(), static_cast<int>(length));
        return;
    }
    // Write skips unwritable children on its own, which keeps the output in step with
    // WrittenChildren.
    for (const JexXmlItem& child : item.children_) Write(child, stream);
}

bool JexItemBinaryCodec::Read(JexXmlItem& item, const uint8_t* bytes, int64_t size,
                              int64_t& position) {
    // A position equal to size passes this check but then fails in ReadText, because no tag length
    // byte is left.
    if (item.IsNull() || bytes == nullptr || size < 0 || position < 0 || position > size)
        return false;
    JexItemDecodeBudget budget(size - position);
    return ReadItem(item, bytes, size, position, 1, budget);
}

bool JexItemBinaryCodec::ReadItem(JexXmlItem& item, const uint8_t* bytes, int64_t size,
                                  int64_t& position, int depth, JexItemDecodeBudget& budget) {
    // The root comes in at depth 1, so a tree more than 256 levels deep fails before it can
    // exhaust the stack.
    if (depth > MaxDepth) return false;
    std::string tag;
    if (!ReadText(bytes, size, position, tag)) return false;
    // The tag's cost is charged before the tag is stored on the item.
    if (!budget.TakeMemory(JexItemDecodeBudget::TextCost(tag.size()))) return false;
    item.SetTagName(tag);

    if (position >= size) return false;
    const int64_t attributes = bytes[position];
    ++position;
    // Each attribute needs at least its two length bytes. For example, 3 attributes with 5 bytes
    // left (6 > 5) fail before the loop starts.
    if (attributes * 2 > size - position) return false;
    for (int64_t i = 0; i < attributes; ++i) {
        std::string name, value;
        if (!ReadText(bytes, size, position, name) || !ReadText(bytes, size, position, value))
            return false;
        if (!budget.TakeMemory(JexItemDecodeBudget::AttributeCost(name.size(), value.size())))
            return false;
        item.SetAttribute(name, value);
    }

    if (position >= size) return false;
    const int format = bytes[position];
    // The item cost is charged before SetType. Bits 7 to 2 are the type and bits 1 to 0 are the
    // number of length bytes.
    if (!budget.TakeMemory(JexItemDecodeBudget::ItemCost(format >> 2))) return false;
    item.SetType(format >> 2);
    const int lengthBytes = format & 3;
    // A zero length-byte count is invalid, and the length bytes must fit after the format byte.
    if (lengthBytes == 0 || lengthBytes > size - position - 1) return false;
    int64_t length = 0;
    for (int i = 1; i <= lengthBytes; ++i) length = (length << 8) | bytes[position + i];
    position += 1 + lengthBytes;

    const int type = item.type_;
    if (type == JexXmlItem::TypeNone) return false;
    if (type == JexXmlItem::TypeL) {
        // Every child takes at least a few bytes: a count the rest cannot hold fails now.
        if (length > (size - position) / kMinItemBytes) return false;
        // Room first, from the message's budget; each child is made as it is read.
        item.children_.clear();
        // The list is emptied so that count_ can follow the children made so far.
        item.count_ = 0;
        if (!budget.ReserveChildren(item, length)) return false;
        for (int64_t i = 0; i < length; ++i) {
            item.children_.emplace_back();
            // count_ is updated after each child is added, so a failure part way through leaves
            // the list showing exactly the children already begun.
            item.count_ = static_cast<int32_t>(item.children_.size());
            if (!ReadItem(item.children_.back(), bytes, size, position, depth + 1, budget))
                return false;
        }
        return true;
    }
    // Value data must lie wholly within the remaining bytes. A length of at most 0xFFFFFF fits the
    // int cast.
    if (length > size - position) return false;
    item.SetData(bytes + position, static_cast<int>(length));
    position += length;
    return true;
}
