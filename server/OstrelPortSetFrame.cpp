/*
 * Derives a fixed byte layout for PortSetRequest frames by encoding the message template twice,
 * empty and with one marked entry, and comparing the bytes. The constructor keeps the items up to
 * the list header, one zeroed entry with the offsets of its ID and Value data, and the frame name;
 * usable_ is set only when every check passes. Encode reserves room, EntryWriter copies the model
 * entry and patches in each port and value at bodyOffset_, then Finish writes the header directly
 * in front of the entries. Recognise checks an incoming payload against the same pieces before
 * Read decodes its entries.
 */
#include "server/OstrelPortSetFrame.h"

#include "common/JexXmlItem.h"
#include "server/OstrelFrame.h"
#include "server/OstrelFrameWriter.h"
#include "server/OstrelItemCodec.h"
#include "server/OstrelPortSetRequest.h"
#include "server/OstrelPortTableLayout.h"

#include <algorithm>
#include <cstring>

namespace {

std::vector<uint8_t> ItemBytes(const JexXmlItem& item) {
    std::vector<uint8_t> bytes(static_cast<size_t>(OstrelItemCodec::GetEncodedSize(item)));
    int64_t position = 0;
    OstrelItemCodec::EncodeItem(bytes.data(), position, item);
    return bytes;
}

// Where the four bytes lie in bytes; npos when they do not, or more than once.
size_t FindOnce(const std::vector<uint8_t>& bytes, const uint8_t (&what)[4]) {
    // A second match returns npos at once, so a marker that occurs twice yields no offset.
    size_t found = std::string::npos;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, what, 4) != 0) continue;
        if (found != std::string::npos) return std::string::npos;
        found = i;
    }
    return found;
}

// The length bytes of a list of count children, as the item encoder chooses them.
size_t ListHeaderSize(size_t count) { return count <= 0xFF ? 2 : count <= 0xFFFF ? 3 : 4; }

// The widest header ListHeaderSize gives; reserving it lets the header for any count fit in front
// of the entries.
constexpr size_t kMaxListHeader = 4;

} // namespace

OstrelPortSetFrame::OstrelPortSetFrame() {
    // Two values whose bytes cannot occur anywhere else in the encoding mark the data places.
    constexpr uint32_t kPort = 0x04030201u;
    constexpr uint32_t kValue = 0x08070605u;
    constexpr uint8_t kPortBytes[4] = {1, 2, 3, 4};
    constexpr uint8_t kValueBytes[4] = {5, 6, 7, 8};
    const OstrelPortSetRequest request;
    const JexXmlItem none = request.Build({});
    const std::vector<uint8_t> empty = ItemBytes(none);
    const std::vector<uint8_t> one = ItemBytes(request.Build({{kPort, kValue}}));
    // The empty list is the last thing in the message: its header, count 0, ends the bytes; with
    // one entry the same bytes are followed by count 1 and the entry.
    if (empty.size() < 2 || empty[empty.size() - 2] != 0x01 || empty.back() != 0x00) return;
    // The one-entry encoding must repeat the empty one up to its count byte, then carry count 1;
    // the entry is everything after that.
    if (one.size() <= empty.size() || !std::equal(empty.begin(), empty.end() - 1, one.begin()) ||
        one[empty.size() - 1] != 0x01)
        return;
    itemPrefix_.assign(empty.begin(), empty.end() - 2);
    entry_.assign(one.begin() + static_cast<std::ptrdiff_t>(empty.size()), one.end());
    idOffset_ = FindOnce(entry_, kPortBytes);
    valueOffset_ = FindOnce(entry_, kValueBytes);
    // ID must lie wholly before Value: Recognise compares the bytes before, between and after them
    // using these offsets.
    if (idOffset_ == std::string::npos || valueOffset_ == std::string::npos || idOffset_ + 4 > valueOffset_) return;
    // Zeroed in the model; Recognise skips these bytes and EntryWriter overwrites them.
    std::fill_n(entry_.begin() + static_cast<std::ptrdiff_t>(idOffset_), 4, 0);
    std::fill_n(entry_.begin() + static_cast<std::ptrdiff_t>(valueOffset_), 4, 0);

    const OstrelFrameWriter::Layout layout = OstrelFrameWriter::LayoutOf(none);
    name_.assign(layout.name.begin(), layout.name.begin() + layout.nameLength);
    // The header, the name-length byte, the name, the prefix and the widest list header come
    // before the first entry.
    bodyOffset_ = OstrelFrame::kHeaderSize + 1 + name_.size() + itemPrefix_.size() + kMaxListHeader;
    usable_ = true;
}

void OstrelPortSetFrame::EntryWriter::operator()(uint32_t port, uint32_t value) {
    const size_t size = layout_.entry_.size();
    // An entry that does not fit sets overflow_ and is dropped; later calls fail the same way, and
    // Encode then returns null.
    if (left_ < size) {
        overflow_ = true;
        return;
    }
    std::memcpy(at_, layout_.entry_.data(), size);
    // Both numbers are written little-endian, byte i from bits 8i; port 0x0102 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
        at_[layout_.idOffset_ + i] = static_cast<uint8_t>(port >> (8 * i));
        at_[layout_.valueOffset_ + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    at_ += size;
    left_ -= size;
    ++count_;
}

void OstrelPortSetFrame::PutTableValue(EntryWriter& put, int port, int value) {
    // Invalid ports are skipped; the value keeps its low 16 bits, so -1 becomes 0xFFFF.
    if (ostrel::port_table::IsValidPort(port)) put(static_cast<uint32_t>(port), static_cast<uint32_t>(value) & 0xFFFFu);
}

size_t OstrelPortSetFrame::MaxEntries() const {
    if (!usable_) return 0;
    const size_t fixed = 1 + name_.size() + itemPrefix_.size() + kMaxListHeader;
    // The fixed part counts the widest list header, so the result holds whatever header the actual
    // count needs.
    return (static_cast<size_t>(OstrelFrame::kMaxPayload) - fixed) / entry_.size();
}

bool OstrelPortSetFrame::Finish(OstrelEncodedFrame& frame, size_t count) const {
    if (!usable_) return false;
    // For example, 300 entries need 3 bytes: the format byte plus two count bytes.
    const size_t listHeader = ListHeaderSize(count);
    const size_t payload = 1 + name_.size() + itemPrefix_.size() + listHeader + count * entry_.size();
    if (payload > static_cast<size_t>(OstrelFrame::kMaxPayload)) return false;
    // The header goes right in front of the entries.
    const size_t start = kMaxListHeader - listHeader;
    uint8_t* at = frame.Room() + start;
    *at++ = OstrelFrame::kMarker;
    for (int i = 0; i < 4; ++i) *at++ = static_cast<uint8_t>(payload >> (8 * i));
    *at++ = static_cast<uint8_t>(name_.size());
    at = std::copy(name_.begin(), name_.end(), at);
    at = std::copy(itemPrefix_.begin(), itemPrefix_.end(), at);
    // A list's format byte: code 0 and the number of length bytes; then the count, big-endian.
    const size_t lengthBytes = listHeader - 1;
    *at++ = static_cast<uint8_t>(lengthBytes);
    // Most significant byte first; 300 with two length bytes gives 01 2C.
    for (size_t i = lengthBytes; i-- > 0;) *at++ = static_cast<uint8_t>(count >> (8 * i));
    frame.SetFrame(start, OstrelFrame::kHeaderSize + payload);
    return true;
}

bool OstrelPortSetFrame::Recognise(const uint8_t* payload, size_t size, size_t& first, size_t& count) const {
    if (!usable_ || payload == nullptr || size == 0) return false;
    // L and the name: the reader dispatches on the item, whatever the frame calls it.
    const size_t nameLength = payload[0];
    if (nameLength >= size) return false;
    size_t at = 1 + nameLength;
    if (size - at < itemPrefix_.size() + 1 || std::memcmp(payload + at, itemPrefix_.data(), itemPrefix_.size()) != 0)
        return false;
    at += itemPrefix_.size();
    const uint8_t format = payload[at++];
    const size_t lengthBytes = format & 3;
    // The low two bits give the count's width, 1 to 3; width 0 is not this layout.
    if ((format >> 2) != JexXmlItem::TypeL || lengthBytes == 0 || size - at < lengthBytes) return false;
    size_t entries = 0;
    for (size_t i = 0; i < lengthBytes; ++i) entries = entries << 8 | payload[at++];
    // Dividing instead of multiplying keeps a huge count from overflowing the size check.
    if ((size - at) / entry_.size() < entries) return false;
    const uint8_t* entry = payload + at;
    const uint8_t* model = entry_.data();
    const size_t afterId = idOffset_ + 4;
    const size_t afterValue = valueOffset_ + 4;
    for (size_t i = 0; i < entries; ++i, entry += entry_.size()) {
        // Every byte outside the ID and Value data must equal the model's, or the payload is left
        // to the item decoder.
        if (std::memcmp(entry, model, idOffset_) != 0 ||
            std::memcmp(entry + afterId, model + afterId, valueOffset_ - afterId) != 0 ||
            std::memcmp(entry + afterValue, model + afterValue, entry_.size() - afterValue) != 0)
            return false;
    }
    first = at;
    count = entries;
    return true;
}
