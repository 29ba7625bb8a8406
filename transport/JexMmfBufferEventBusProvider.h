#pragma once
// The send-only end of a byte shared-memory bus: it is to JexMmfBufferEventBus what
// JexMmfEventBusProvider is to JexMmfEventBus. It never reads anything and takes no
// single-instance mutex, so any number may open the same side.
#include "transport/JexMmfBusEvents.h"

#include <memory>
#include <string>

class JexMmfBufferEventBusProviderDevice;

class JexMmfBufferEventBusProvider : public platform::Component {
public:
    explicit JexMmfBufferEventBusProvider(platform::Component* owner = nullptr);
    ~JexMmfBufferEventBusProvider() override;

    const std::string& GetMmfEventId() const { return mmfEventId_; }
    void SetMmfEventId(const std::string& id) { mmfEventId_ = id; }
    const std::string& GetVersion() const { return version_; }
    bool GetMaster() const { return master_; }
    void SetMaster(bool master) { master_ = master; }
    bool GetThreadEventEnabled() const { return threadEventEnabled_; }
    void SetThreadEventEnabled(bool enabled) { threadEventEnabled_ = enabled; }

    JexMmfBufferEventBusEvent GetOnMessageSending() const { return onMessageSending_.Get(); }
    void SetOnMessageSending(JexMmfBufferEventBusEvent handler) { onMessageSending_.Set(std::move(handler)); }
    JexMmfBufferEventBusEvent GetOnMessageSent() const { return onMessageSent_.Get(); }
    void SetOnMessageSent(JexMmfBufferEventBusEvent handler) { onMessageSent_.Set(std::move(handler)); }
    JexMmfBufferEventBusErrorEvent GetOnTransactionError() const { return onTransactionError_.Get(); }
    void SetOnTransactionError(JexMmfBufferEventBusErrorEvent handler) {
        onTransactionError_.Set(std::move(handler));
    }

    void Open();
    // Copies m_Length bytes before it returns: the caller may reuse its buffer at once. A length
    // of 0 sends an empty message, and so does a negative one.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const void* m_Buffer,
                     int m_Length);
    // Sends a text with its terminating zero byte (three characters travel as four bytes); an
    // empty text as an empty message.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const std::string& text);
    bool GetIsConnected() const;

    void ProcessSendingMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                                const std::string& m_MessageId, const unsigned char* m_Buffer, int m_Length);
    void ProcessSentMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                             const std::string& m_MessageId, const unsigned char* m_Buffer, int m_Length);
    void ProcessErrorMessages(platform::Component* m_Sender, int m_ErrorCode, const std::string& m_ChannelId,
                              const std::string& m_MessageId, const unsigned char* m_Buffer, int m_Length);

private:
    bool globalFlag_ = true;
    std::string mmfEventId_;
    std::string version_ = "1.01";
    bool master_ = true;
    bool threadEventEnabled_ = true;
    std::unique_ptr<JexMmfBufferEventBusProviderDevice> device_;
    JexMmfEventSlot<JexMmfBufferEventBusEvent> onMessageSending_;
    JexMmfEventSlot<JexMmfBufferEventBusEvent> onMessageSent_;
    JexMmfEventSlot<JexMmfBufferEventBusErrorEvent> onTransactionError_;
};
