#pragma once
// The worker of a byte bus end that only sends (JexMmfBufferEventBusProvider). It takes no
// single-instance mutex and reads nothing.
#include "transport/JexMmfByteBusDevice.h"

class JexMmfBufferEventBusProviderDevice : public JexMmfByteBusDevice {
public:
    JexMmfBufferEventBusProviderDevice() : JexMmfByteBusDevice(JexMmfBusRole::SendOnly) { Start(); }
    ~JexMmfBufferEventBusProviderDevice() override { Halt(); }
};
