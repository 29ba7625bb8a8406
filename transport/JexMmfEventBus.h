#pragma once
// One end of a typed shared-memory bus between two processes (or two components of one): it is
// given a bus id and a side, opened, and then sends data items to the other end and reports
// what becomes of them through four events. It also keeps message templates, written as XML
// text, from which users load a message by name and fill it in.
//
// The events are raised on the bus's own threads, its worker or its dispatch timer
// (ThreadEventEnabled true, the default) or on the GUI thread (false); never with a lock held, so a
// handler may send on the same bus. The link test between the ends is never reported; it only sets
// IsConnected: the other end took this end's link test or sent its own, with no failure since.
// Settings reach the bus at the next Open. Destroying the bus stops its threads first: no event
// is raised during or after destruction.
#include "transport/JexMmfBusComponent.h"

#include <string>

class JexMmfEventBusDevice;
extern template class JexMmfBusComponent<JexMmfEventBusDevice, JexXmlItem&>;
extern template class JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>;
extern template class JexMmfItemBusSending<JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>>;

class JexMmfEventBus : public JexMmfItemBusSending<JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>> {
public:
    explicit JexMmfEventBus(platform::Component* owner = nullptr);
    ~JexMmfEventBus() override;
};
