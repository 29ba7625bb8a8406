/*
 * Compiles here the bus templates that the header marks extern for the send-and-receive byte
 * device, and builds the bus end on them, halting it on destruction.
 */
#include "transport/JexMmfBufferEventBus.h"

#include "transport/JexMmfBufferEventBusDevice.h"

template class JexMmfBusComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;
template class JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;
template class JexMmfByteBusSending<JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>>;

JexMmfBufferEventBus::JexMmfBufferEventBus(platform::Component* owner) : JexMmfByteBusSending(owner) {}

JexMmfBufferEventBus::~JexMmfBufferEventBus() { Halt(); }
