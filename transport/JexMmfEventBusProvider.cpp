/*
 * Compiles the send-only end's component templates once, here, matching its header's extern
 * declarations; its destructor halts before members go.
 */
#include "transport/JexMmfEventBusProvider.h"

#include "transport/JexMmfEventBusProviderDevice.h"

template class JexMmfBusComponent<JexMmfEventBusProviderDevice, JexXmlItem&>;
template class JexMmfItemBusSending<JexMmfBusComponent<JexMmfEventBusProviderDevice, JexXmlItem&>>;

JexMmfEventBusProvider::JexMmfEventBusProvider(platform::Component* owner) : JexMmfItemBusSending(owner) {}

JexMmfEventBusProvider::~JexMmfEventBusProvider() { Halt(); }
