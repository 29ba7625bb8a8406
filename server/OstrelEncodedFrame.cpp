/*
 * Holds the room for one encoded link frame and records where the frame's bytes lie inside it.
 * Below kBufferSize the room comes from the heap, otherwise from a page buffer. Of measures the
 * message, allocates exactly that many bytes, writes the frame, and marks the whole room as the
 * frame.
 */
#include "server/OstrelEncodedFrame.h"

#include "server/OstrelFrame.h"
#include "server/OstrelFrameWriter.h"

#include <new>

OstrelEncodedFrame::OstrelEncodedFrame(size_t capacity) {
    if (capacity < OstrelFrame::kBufferSize) {
        // A zero capacity still allocates one byte, so Room is non-null for it.
        heap_.reset(new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1]);
        room_ = heap_.get();
    } else {
        pages_ = platform::PageBuffer(capacity);
        room_ = pages_.Data();
    }
    if (room_ != nullptr) capacity_ = capacity;
}

void OstrelEncodedFrame::SetFrame(size_t offset, size_t size) {
    // Written as a subtraction so that offset plus size cannot overflow; a range that does not fit
    // leaves the earlier frame in place.
    if (offset > capacity_ || size > capacity_ - offset) return;
    offset_ = offset;
    size_ = size;
}

OstrelEncodedFrame::Shared OstrelEncodedFrame::Of(const JexXmlItem& message) {
    const OstrelFrameWriter::Layout layout = OstrelFrameWriter::LayoutOf(message);
    if (layout.total <= 0) return nullptr;
    auto frame = std::make_shared<OstrelEncodedFrame>(static_cast<size_t>(layout.total));
    if (frame->Room() == nullptr) return nullptr;
    OstrelFrameWriter::Write(message, layout, frame->Room());
    frame->SetFrame(0, static_cast<size_t>(layout.total));
    return frame;
}
