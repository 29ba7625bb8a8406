#include "transport/JexMmfEventBusProvider.h"

#include "transport/JexMmfEventBusProviderDevice.h"

template class JexMmfBusComponent<JexMmfEventBusProviderDevice, JexXmlItem&>;

JexMmfEventBusProvider::JexMmfEventBusProvider(platform::Component* owner) : JexMmfBusComponent(owner) {}

JexMmfEventBusProvider::~JexMmfEventBusProvider() { Halt(); }

void JexMmfEventBusProvider::SetXmlText(const std::string& text) {
    if (auto* device = GetDevice()) device->SetXmlText(text);
}

void JexMmfEventBusProvider::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                         const JexXmlItem& m_Data) {
    if (auto* device = GetDevice()) device->PostMessage(m_ChannelId, m_MessageId, m_Data);
}

JexXmlItem JexMmfEventBusProvider::LoadMessage(const std::string& name) const {
    auto* device = GetDevice();
    return device ? device->LoadMessage(name) : JexXmlItem();
}
