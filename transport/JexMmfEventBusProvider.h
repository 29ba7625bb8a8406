#pragma once
// The send-only end of a typed shared-memory bus: it opens one side of a bus, sends data items
// to the other end and reports their fate, but never reads anything. Any number of providers
// may open the same side beside the one full end that side admits (JexMmfEventBus); they take
// turns in that side's buffer fragment by fragment. It writes exactly what a full end of its
// side writes. IsConnected turns true when the other end has taken one of its link tests.
// Events, threads and destruction are as for JexMmfEventBus.
#include "transport/JexMmfBusEvents.h"

#include <memory>
#include <string>

class JexMmfEventBusProviderDevice;

class JexMmfEventBusProvider : public platform::Component {
public:
    explicit JexMmfEventBusProvider(platform::Component* owner = nullptr);
    ~JexMmfEventBusProvider() override;

    const std::string& GetMmfEventId() const { return mmfEventId_; }
    void SetMmfEventId(const std::string& id) { mmfEventId_ = id; }
    const std::string& GetVersion() const { return version_; }
    // Rebuilds the message templates from the text; the text itself is not kept.
    void SetXmlText(const std::string& text);
    bool GetMaster() const { return master_; }
    void SetMaster(bool master) { master_ = master; }
    bool GetThreadEventEnabled() const { return threadEventEnabled_; }
    void SetThreadEventEnabled(bool enabled) { threadEventEnabled_ = enabled; }

    JexMmfEventBusEvent GetOnMessageSending() const { return onMessageSending_.Get(); }
    void SetOnMessageSending(JexMmfEventBusEvent handler) { onMessageSending_.Set(std::move(handler)); }
    JexMmfEventBusEvent GetOnMessageSent() const { return onMessageSent_.Get(); }
    void SetOnMessageSent(JexMmfEventBusEvent handler) { onMessageSent_.Set(std::move(handler)); }
    JexMmfEventBusErrorEvent GetOnTransactionError() const { return onTransactionError_.Get(); }
    void SetOnTransactionError(JexMmfEventBusErrorEvent handler) { onTransactionError_.Set(std::move(handler)); }

    // Creates the kernel objects of its sending direction; a failure shows a message box, and
    // every later send then fails with -1. May be called again.
    void Open();
    // Queues a copy of the item for the other end; outcomes arrive as events.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const JexXmlItem& m_Data);
    // A copy of the named template; an empty item when there is none.
    JexXmlItem LoadMessage(const std::string& name) const;
    void LoadMessage(const std::string& name, JexXmlItem& item) const { item = LoadMessage(name); }
    bool GetIsConnected() const;

    // The receivers the worker calls; each raises its event with m_Sender = this provider.
    void ProcessSendingMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                                const std::string& m_MessageId, JexXmlItem& m_Data);
    void ProcessSentMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                             const std::string& m_MessageId, JexXmlItem& m_Data);
    void ProcessErrorMessages(platform::Component* m_Sender, int m_ErrorCode, const std::string& m_ChannelId,
                              const std::string& m_MessageId, JexXmlItem& m_Data);

private:
    bool globalFlag_ = true;
    std::string mmfEventId_;
    std::string version_ = "1.01";
    bool master_ = true;
    bool threadEventEnabled_ = true;
    std::unique_ptr<JexMmfEventBusProviderDevice> device_;
    JexMmfEventSlot<JexMmfEventBusEvent> onMessageSending_;
    JexMmfEventSlot<JexMmfEventBusEvent> onMessageSent_;
    JexMmfEventSlot<JexMmfEventBusErrorEvent> onTransactionError_;
};
