#pragma once
// The send-only end of a byte shared-memory bus: it is to JexMmfBufferEventBus what
// JexMmfEventBusProvider is to JexMmfEventBus. It never reads anything and takes no
// single-instance mutex, so any number may open the same side.
#include "transport/JexMmfBusComponent.h"

#include <string>

class JexMmfBufferEventBusProviderDevice;
extern template class JexMmfBusComponent<JexMmfBufferEventBusProviderDevice, const unsigned char*, int>;
extern template class JexMmfByteBusSending<
    JexMmfBusComponent<JexMmfBufferEventBusProviderDevice, const unsigned char*, int>>;

class JexMmfBufferEventBusProvider
    : public JexMmfByteBusSending<JexMmfBusComponent<JexMmfBufferEventBusProviderDevice, const unsigned char*, int>> {
public:
    explicit JexMmfBufferEventBusProvider(platform::Component* owner = nullptr);
    ~JexMmfBufferEventBusProvider() override;
};
