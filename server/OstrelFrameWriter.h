#pragma once
// Frames outgoing messages. Frames below the send buffer's size are built in that buffer,
// allocated for the first frame; a larger frame gets a buffer of its own that goes back to the
// system once it has been sent. One thread at a time (the link's reader thread) uses a writer.
#include "platform/PageBuffer.h"

#include <cstdint>
#include <span>
#include <string>

class JexXmlItem;

class OstrelFrameWriter {
public:
    // Where a message's frame puts its parts. The name is the text of the message's first
    // "Name" item, searched depth-first (empty when there is none); only the low 8 bits of its
    // length are used, as L and as the number of name bytes written.
    struct Layout {
        std::string name;
        uint8_t nameLength = 0;
        int64_t payload = 0; // N
        int64_t total = 0;   // the whole frame; 0 when the payload would pass the frame's cap
    };
    static Layout LayoutOf(const JexXmlItem& message);
    // Writes the frame of the message, laid out as LayoutOf gave it (total > 0), at frame.
    static void Write(const JexXmlItem& message, const Layout& layout, uint8_t* frame);

    // Frames the message and hands the frame to send(bytes, count). False, and nothing sent,
    // when the payload would pass the frame's cap or no buffer can be had for it.
    template <class Send>
    bool SendMessage(const JexXmlItem& message, Send&& send) {
        const std::span<const uint8_t> frame = Frame(message);
        if (!frame.empty()) send(frame.data(), static_cast<uint32_t>(frame.size()));
        large_.Release();
        return !frame.empty();
    }

    // The frame of the message, valid until the next call; empty when it cannot be built.
    std::span<const uint8_t> Frame(const JexXmlItem& message);

private:
    platform::PageBuffer buffer_;
    platform::PageBuffer large_;
};
