#pragma once
// The worker of a byte bus end that sends and receives (JexMmfBufferEventBus).
#include "transport/JexMmfBusWorker.h"

class JexMmfBufferEventBusDevice : public JexMmfBusWorker<JexMmfBytePayload> {
public:
    JexMmfBufferEventBusDevice() : JexMmfBusWorker(JexMmfBusRole::SendAndReceive) { Start(); }
    ~JexMmfBufferEventBusDevice() override { Halt(); }

    // Copies length bytes before it returns. A negative length sends an empty message; a
    // message larger than the bus carries is refused with result -3.
    void PostMessage(const std::string& channelId, const std::string& messageId, const void* buffer, int length) {
        if (auto data = JexMmfBytePayload::Copy(buffer, length))
            Post(channelId, messageId, std::move(data));
        else
            Refuse(kBadData, channelId, messageId, std::make_shared<JexMmfBusBytes>());
    }
};
