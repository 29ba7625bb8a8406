#include "transport/JexMmfEventBus.h"

#include "transport/JexMmfEventBusDevice.h"

template class JexMmfBusComponent<JexMmfEventBusDevice, JexXmlItem&>;
template class JexMmfBusFullComponent<JexMmfEventBusDevice, JexXmlItem&>;

JexMmfEventBus::JexMmfEventBus(platform::Component* owner) : JexMmfBusFullComponent(owner) {}

JexMmfEventBus::~JexMmfEventBus() { Halt(); }

void JexMmfEventBus::SetXmlText(const std::string& text) {
    if (auto* device = GetDevice()) device->SetXmlText(text);
}

void JexMmfEventBus::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                 const JexXmlItem& m_Data) {
    if (auto* device = GetDevice()) device->PostMessage(m_ChannelId, m_MessageId, m_Data);
}

JexXmlItem JexMmfEventBus::LoadMessage(const std::string& name) const {
    auto* device = GetDevice();
    return device ? device->LoadMessage(name) : JexXmlItem();
}
