#pragma once
// The worker of a byte bus end that only sends (JexMmfBufferEventBusProvider). It takes no
// single-instance mutex and reads nothing.
#include "transport/JexMmfBusWorker.h"

class JexMmfBufferEventBusProviderDevice : public JexMmfBusWorker<JexMmfBytePayload> {
public:
    JexMmfBufferEventBusProviderDevice() : JexMmfBusWorker(JexMmfBusRole::SendOnly) { Start(); }
    ~JexMmfBufferEventBusProviderDevice() override { Halt(); }

    // As JexMmfBufferEventBusDevice::PostMessage.
    void PostMessage(const std::string& channelId, const std::string& messageId, const void* buffer, int length) {
        if (auto data = JexMmfBytePayload::Copy(buffer, length))
            Post(channelId, messageId, std::move(data));
        else
            Refuse(kBadData, channelId, messageId, std::make_shared<JexMmfBusBytes>());
    }
};
