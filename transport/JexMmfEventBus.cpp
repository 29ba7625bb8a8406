/*
 * Compiles the send-and-receive bus's component templates once, here, matching the extern
 * declarations in its header.
 */
#include "transport/JexMmfEventBus.h"

#include "transport/JexMmfEventBusDevice.h"

template class JexMmfBusComponent<JexMmfEventBusDevice, JexXmlItem&>;
template class JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>;
template class JexMmfItemBusSending<JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>>;

JexMmfEventBus::JexMmfEventBus(platform::Component* owner) : JexMmfItemBusSending(owner) {}

// Halting first stops the bus's threads before its members go, so no event is raised during
// destruction.
JexMmfEventBus::~JexMmfEventBus() { Halt(); }
