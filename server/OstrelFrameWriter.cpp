/*
 * Builds outgoing frames. LayoutOf measures a message, Write lays it out at a given address, and
 * Frame picks that address (buffer_ or large_) and joins the two. A frame is the marker, the
 * payload length N as four little-endian bytes, then N bytes: name length L, L name bytes, and the
 * item as OstrelItemCodec encodes it.
 */
#include "server/OstrelFrameWriter.h"

#include "common/JexXmlItem.h"
#include "server/OstrelFrame.h"
#include "server/OstrelItemCodec.h"

#include <cstring>

namespace {

// The first item of that tag, depth-first, as JexXmlItem::Item finds it; null when none.
const JexXmlItem* FindItem(const JexXmlItem& item, const std::string& tag) {
    if (item.IsNull() || item.GetType() == JexXmlItem::TypeNone) return nullptr;
    // The item itself is tested before its children, so a message tagged Name is its own name
    // item.
    if (item.GetTagName() == tag) return &item;
    if (item.GetType() != JexXmlItem::TypeL) return nullptr;
    for (int i = 0; i < item.GetCount(); ++i)
        if (const JexXmlItem* found = FindItem(item.ChildAt(i), tag)) return found;
    return nullptr;
}

} // namespace

OstrelFrameWriter::Layout OstrelFrameWriter::LayoutOf(const JexXmlItem& message) {
    Layout layout;
    const JexXmlItem* nameItem = FindItem(message, "Name");
    if (nameItem) layout.name = nameItem->ToString();
    // A 300-character name gives 300 & 0xFF = 44, so L is 44 and only its first 44 bytes are
    // written.
    layout.nameLength = static_cast<uint8_t>(layout.name.size() & 0xFF);
    layout.payload = 1 + layout.nameLength + OstrelItemCodec::GetEncodedSize(message);
    // Over the cap, total stays 0, which Frame turns into an empty span.
    if (layout.payload <= OstrelFrame::kMaxPayload) layout.total = OstrelFrame::kHeaderSize + layout.payload;
    return layout;
}

void OstrelFrameWriter::Write(const JexXmlItem& message, const Layout& layout, uint8_t* frame) {
    frame[0] = OstrelFrame::kMarker;
    // Little-endian: a payload of 300 (0x12C) is written 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<uint8_t>((layout.payload >> (8 * i)) & 0xFF);
    frame[5] = layout.nameLength;
    std::memcpy(frame + 6, layout.name.data(), layout.nameLength);
    int64_t position = 6 + layout.nameLength;
    OstrelItemCodec::EncodeItem(frame, position, message);
}

std::span<const uint8_t> OstrelFrameWriter::Frame(const JexXmlItem& message) {
    const Layout layout = LayoutOf(message);
    if (layout.total <= 0) return {};
    if (layout.total < OstrelFrame::kBufferSize && buffer_.Empty()) buffer_ = platform::PageBuffer(OstrelFrame::kBufferSize);
    uint8_t* frame = buffer_.Data();
    // A frame of kBufferSize bytes or more goes into a buffer of its exact size, as does any frame
    // when buffer_ could not be allocated.
    if (layout.total >= OstrelFrame::kBufferSize || frame == nullptr) {
        large_ = platform::PageBuffer(static_cast<size_t>(layout.total));
        if (large_.Empty()) return {};
        frame = large_.Data();
    }
    Write(message, layout, frame);
    return {frame, static_cast<size_t>(layout.total)};
}
