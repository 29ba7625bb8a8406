#pragma once
// One end of a byte shared-memory bus: as JexMmfEventBus, but a message carries raw bytes,
// exactly as the sender gave them, and there are no message templates. Its kernel objects have
// "BUFFER_" after "MMF_" in their names, so it never meets a typed bus of the same id.
#include "transport/JexMmfBusComponent.h"

#include <string>

class JexMmfBufferEventBusDevice;
extern template class JexMmfBusComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;
extern template class JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;
extern template class JexMmfByteBusSending<
    JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>>;

class JexMmfBufferEventBus
    : public JexMmfByteBusSending<JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>> {
public:
    explicit JexMmfBufferEventBus(platform::Component* owner = nullptr);
    ~JexMmfBufferEventBus() override;
};
