#pragma once
// The worker of a typed bus end that only sends (JexMmfEventBusProvider). It takes no
// single-instance mutex and reads nothing.
#include "transport/JexMmfItemBusDevice.h"

class JexMmfEventBusProviderDevice : public JexMmfItemBusDevice {
public:
    JexMmfEventBusProviderDevice() : JexMmfItemBusDevice(JexMmfBusRole::SendOnly) { Start(); }
    ~JexMmfEventBusProviderDevice() override { Halt(); }
};
