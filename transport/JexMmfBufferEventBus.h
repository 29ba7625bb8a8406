#pragma once
// One end of a byte shared-memory bus: as JexMmfEventBus, but a message carries raw bytes,
// exactly as the sender gave them, and there are no message templates. Its kernel objects have
// "BUFFER_" after "MMF_" in their names, so it never meets a typed bus of the same id.
#include "transport/JexMmfBusComponent.h"

#include <string>

class JexMmfBufferEventBusDevice;
extern template class JexMmfBusComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;
extern template class JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int>;

class JexMmfBufferEventBus : public JexMmfBusFullComponent<JexMmfBufferEventBusDevice, const unsigned char*, int> {
public:
    explicit JexMmfBufferEventBus(platform::Component* owner = nullptr);
    ~JexMmfBufferEventBus() override;

    // Copies m_Length bytes before it returns: the caller may reuse its buffer at once. A length
    // of 0 sends an empty message, and so does a negative one.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const void* m_Buffer,
                     int m_Length);
    // Sends a text with its terminating zero byte (three characters travel as four bytes); an
    // empty text as an empty message.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const std::string& text);
};
