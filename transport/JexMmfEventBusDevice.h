#pragma once
// The worker of a typed bus end that sends and receives (JexMmfEventBus).
#include "transport/JexMmfItemBusDevice.h"

class JexMmfEventBusDevice : public JexMmfItemBusDevice {
public:
    JexMmfEventBusDevice() : JexMmfItemBusDevice(JexMmfBusRole::SendAndReceive) { Start(); }
    ~JexMmfEventBusDevice() override { Halt(); }
};
