#pragma once
// What the byte bus workers add to the worker: posting a copy of the caller's buffer.
// The concrete workers choose the role and own the thread's start and halt.
#include "transport/JexMmfBusWorker.h"

class JexMmfByteBusDevice : public JexMmfBusWorker<JexMmfBytePayload> {
public:
    // Done with the caller's buffer when it returns. A negative length sends an empty message;
    // a message larger than the bus carries is refused with result -3.
    void PostMessage(const std::string& channelId, const std::string& messageId, const void* buffer, int length) {
        if (length > JexMmfBusRecord::kMaxMessageSize) {
            Refuse(kBadData, channelId, messageId, std::make_shared<JexMmfBusBytes>());
        } else if (length <= 0 || buffer == nullptr) {
            Post(channelId, messageId, std::make_shared<JexMmfBusBytes>());
        } else {
            PostBorrowed(channelId, messageId, std::string_view(static_cast<const char*>(buffer), size_t(length)),
                         [buffer, length] { return JexMmfBytePayload::Copy(buffer, length); });
        }
    }

protected:
    explicit JexMmfByteBusDevice(JexMmfBusRole role) : JexMmfBusWorker(role) {}
};
