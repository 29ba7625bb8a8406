#include "transport/JexMmfBufferEventBus.h"

#include "transport/JexMmfBufferEventBusDevice.h"

template class JexMmfBusComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;
template class JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;

JexMmfBufferEventBus::JexMmfBufferEventBus(platform::Component* owner) : JexMmfBusFullComponent(owner) {}

JexMmfBufferEventBus::~JexMmfBufferEventBus() { Halt(); }

void JexMmfBufferEventBus::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                       const void* m_Buffer, int m_Length) {
    if (auto* device = GetDevice()) device->PostMessage(m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

void JexMmfBufferEventBus::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                       const std::string& text) {
    if (text.empty())
        SendMessage(m_ChannelId, m_MessageId, nullptr, 0);
    else
        SendMessage(m_ChannelId, m_MessageId, text.c_str(), static_cast<int>(text.size()) + 1);
}
