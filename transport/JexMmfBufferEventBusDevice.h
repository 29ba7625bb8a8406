#pragma once
// The worker of a byte bus end that sends and receives (JexMmfBufferEventBus).
#include "transport/JexMmfByteBusDevice.h"

class JexMmfBufferEventBusDevice : public JexMmfByteBusDevice {
public:
    JexMmfBufferEventBusDevice() : JexMmfByteBusDevice(JexMmfBusRole::SendAndReceive) { Start(); }
    ~JexMmfBufferEventBusDevice() override { Halt(); }
};
