#include "transport/JexMmfBufferEventBusProvider.h"

#include "transport/JexMmfBufferEventBusProviderDevice.h"

template class JexMmfBusComponent<JexMmfBufferEventBusProviderDevice, const unsigned char*, int>;

JexMmfBufferEventBusProvider::JexMmfBufferEventBusProvider(platform::Component* owner) : JexMmfBusComponent(owner) {}

JexMmfBufferEventBusProvider::~JexMmfBufferEventBusProvider() { Halt(); }

void JexMmfBufferEventBusProvider::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                               const void* m_Buffer, int m_Length) {
    if (auto* device = GetDevice()) device->PostMessage(m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

void JexMmfBufferEventBusProvider::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                               const std::string& text) {
    if (text.empty())
        SendMessage(m_ChannelId, m_MessageId, nullptr, 0);
    else
        SendMessage(m_ChannelId, m_MessageId, text.c_str(), static_cast<int>(text.size()) + 1);
}
