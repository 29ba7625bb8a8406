#pragma once
// One frame of the server link, encoded and ready to be sent. A message is framed once, when it
// is posted, and the same bytes are shared by the send queues of every connection it goes to;
// nothing changes them afterwards. The bytes lie somewhere inside the room the frame was made
// with (an encoder that learns the frame's header last writes it in front of the body).
//
// A frame below the link's buffer size comes from the heap; a larger one from the system, to
// which it goes back once every connection has sent it.
#include "platform/PageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class JexXmlItem;

class OstrelEncodedFrame {
public:
    using Shared = std::shared_ptr<const OstrelEncodedFrame>;

    // Room for capacity bytes, not initialised; Room() is null when no memory could be had.
    explicit OstrelEncodedFrame(size_t capacity);
    OstrelEncodedFrame(const OstrelEncodedFrame&) = delete;
    OstrelEncodedFrame& operator=(const OstrelEncodedFrame&) = delete;

    // The frame of a message, framed as OstrelFrameWriter frames it; null when it cannot be
    // (the payload passes the frame's cap, or no memory).
    static Shared Of(const JexXmlItem& message);

    uint8_t* Room() { return room_; }
    size_t Capacity() const { return capacity_; }
    // The frame is the size bytes at offset in the room.
    void SetFrame(size_t offset, size_t size);

    const uint8_t* Bytes() const { return room_ + offset_; }
    size_t Size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> heap_;
    platform::PageBuffer pages_;
    uint8_t* room_ = nullptr;
    size_t capacity_ = 0;
    size_t offset_ = 0;
    size_t size_ = 0;
};
