#include "server/OstrelFrameWriter.h"

#include "common/JexXmlItem.h"
#include "server/OstrelFrame.h"
#include "server/OstrelItemCodec.h"

#include <cstring>

namespace {

// The first item of that tag, depth-first, as JexXmlItem::Item finds it; null when none.
const JexXmlItem* FindItem(const JexXmlItem& item, const std::string& tag) {
    if (item.IsNull() || item.GetType() == JexXmlItem::TypeNone) return nullptr;
    if (item.GetTagName() == tag) return &item;
    if (item.GetType() != JexXmlItem::TypeL) return nullptr;
    for (int i = 0; i < item.GetCount(); ++i)
        if (const JexXmlItem* found = FindItem(item.ChildAt(i), tag)) return found;
    return nullptr;
}

} // namespace

std::span<const uint8_t> OstrelFrameWriter::Frame(const JexXmlItem& message) {
    const JexXmlItem* nameItem = FindItem(message, "Name");
    const std::string name = nameItem ? nameItem->ToString() : std::string();
    const uint8_t nameLength = static_cast<uint8_t>(name.size() & 0xFF);
    const int64_t itemSize = OstrelItemCodec::GetEncodedSize(message);
    const int64_t payload = 1 + nameLength + itemSize;
    if (payload > OstrelFrame::kMaxPayload) return {};
    const int64_t total = OstrelFrame::kHeaderSize + payload;

    if (total < OstrelFrame::kBufferSize && buffer_.Empty()) buffer_ = platform::PageBuffer(OstrelFrame::kBufferSize);
    uint8_t* frame = buffer_.Data();
    if (total >= OstrelFrame::kBufferSize || frame == nullptr) {
        large_ = platform::PageBuffer(static_cast<size_t>(total));
        if (large_.Empty()) return {};
        frame = large_.Data();
    }
    frame[0] = OstrelFrame::kMarker;
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<uint8_t>((payload >> (8 * i)) & 0xFF);
    frame[5] = nameLength;
    std::memcpy(frame + 6, name.data(), nameLength);
    int64_t position = 6 + nameLength;
    OstrelItemCodec::EncodeItem(frame, position, message);
    return {frame, static_cast<size_t>(total)};
}
