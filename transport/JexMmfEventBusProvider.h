#pragma once
// The send-only end of a typed shared-memory bus: it opens one side of a bus, sends data items
// to the other end and reports their fate, but never reads anything. Any number of providers
// may open the same side beside the one full end that side admits (JexMmfEventBus); they take
// turns in that side's buffer fragment by fragment. It writes exactly what a full end of its
// side writes. IsConnected turns true when the other end has taken one of its link tests.
// Events, threads and destruction are as for JexMmfEventBus.
#include "transport/JexMmfBusComponent.h"

#include <string>

class JexMmfEventBusProviderDevice;
extern template class JexMmfBusComponent<JexMmfEventBusProviderDevice, JexXmlItem&>;
extern template class JexMmfItemBusSending<JexMmfBusComponent<JexMmfEventBusProviderDevice, JexXmlItem&>>;

class JexMmfEventBusProvider
    : public JexMmfItemBusSending<JexMmfBusComponent<JexMmfEventBusProviderDevice, JexXmlItem&>> {
public:
    explicit JexMmfEventBusProvider(platform::Component* owner = nullptr);
    ~JexMmfEventBusProvider() override;
};
