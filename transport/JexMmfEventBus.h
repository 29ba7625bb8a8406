#pragma once
// One end of a typed shared-memory bus between two processes (or two components of one): it is
// given a bus id and a side, opened, and then sends data items to the other end and reports
// what becomes of them through four events. It also keeps message templates, written as XML
// text, from which users load a message by name and fill it in.
//
// The events are raised on the bus's dispatch timer thread (ThreadEventEnabled true, the
// default) or on the GUI thread (false); never with a lock held, so a handler may send on the
// same bus. The link test between the ends is never reported; it only sets IsConnected: the
// other end took this end's link test or sent its own, with no failure since.
// Settings reach the bus at the next Open. Destroying the bus stops its threads first: no event
// is raised during or after destruction.
#include "transport/JexMmfBusComponent.h"

#include <string>

class JexMmfEventBusDevice;
extern template class JexMmfBusComponent<JexMmfEventBusDevice, JexXmlItem&>;
extern template class JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>;

class JexMmfEventBus : public JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&> {
public:
    explicit JexMmfEventBus(platform::Component* owner = nullptr);
    ~JexMmfEventBus() override;

    // Rebuilds the message templates from the text; the text itself is not kept.
    void SetXmlText(const std::string& text);
    // Queues a copy of the item for the other end; outcomes arrive as events.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const JexXmlItem& m_Data);
    // A copy of the named template; an empty item when there is none.
    JexXmlItem LoadMessage(const std::string& name) const;
    void LoadMessage(const std::string& name, JexXmlItem& item) const { item = LoadMessage(name); }
};
