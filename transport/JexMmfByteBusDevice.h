#pragma once
// What the byte bus workers add to the worker: posting a copy of the caller's buffer.
// The concrete workers choose the role and own the thread's start and halt.
#include "transport/JexMmfBusWorker.h"

class JexMmfByteBusDevice : public JexMmfBusWorker<JexMmfBytePayload> {
public:
    // Copies length bytes before it returns. A negative length sends an empty message; a
    // message larger than the bus carries is refused with result -3.
    void PostMessage(const std::string& channelId, const std::string& messageId, const void* buffer, int length) {
        if (auto data = JexMmfBytePayload::Copy(buffer, length))
            Post(channelId, messageId, std::move(data));
        else
            Refuse(kBadData, channelId, messageId, std::make_shared<JexMmfBusBytes>());
    }

protected:
    explicit JexMmfByteBusDevice(JexMmfBusRole role) : JexMmfBusWorker(role) {}
};
