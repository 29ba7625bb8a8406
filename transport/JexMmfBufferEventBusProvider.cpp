/*
 * Compiles here the bus templates that the header marks extern for the send-only byte device, and
 * builds the send-only bus end on them, halting it on destruction.
 */
#include "transport/JexMmfBufferEventBusProvider.h"

#include "transport/JexMmfBufferEventBusProviderDevice.h"

template class JexMmfBusComponent<JexMmfBufferEventBusProviderDevice, const unsigned char*, int>;
template class JexMmfByteBusSending<
    JexMmfBusComponent<JexMmfBufferEventBusProviderDevice, const unsigned char*, int>>;

JexMmfBufferEventBusProvider::JexMmfBufferEventBusProvider(platform::Component* owner) : JexMmfByteBusSending(owner) {}

JexMmfBufferEventBusProvider::~JexMmfBufferEventBusProvider() { Halt(); }
