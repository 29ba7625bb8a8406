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

    // Frames the message and hands the frame to send(bytes, count). The name is the text of
    // the message's first "Name" item, searched depth-first (empty when there is none); only
    // the low 8 bits of its length are used, as L and as the number of name bytes written.
    // False, and nothing sent, when the payload would pass the frame's cap or no buffer can be
    // had for it.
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
