#pragma once
// One end of a typed shared-memory bus between two processes (or two components of one): it is
// given a bus id and a side, opened, and then sends data items to the other end and reports
// what becomes of them through four events. It also keeps message templates, written as XML
// text, from which users load a message by name and fill it in.
//
// The events are raised on the bus's dispatch timer thread (ThreadEventEnabled true, the
// default) or on the GUI thread (false); never with a lock held, so a handler may send on the
// same bus. The link test between the ends is never reported; it only sets IsConnected.
// Settings reach the bus at the next Open. Destroying the bus stops its threads first: no event
// is raised during or after destruction.
#include "transport/JexMmfBusEvents.h"

#include <memory>
#include <string>

class JexMmfEventBusDevice;

class JexMmfEventBus : public platform::Component {
public:
    explicit JexMmfEventBus(platform::Component* owner = nullptr);
    ~JexMmfEventBus() override;

    const std::string& GetMmfEventId() const { return mmfEventId_; }
    void SetMmfEventId(const std::string& id) { mmfEventId_ = id; }
    const std::string& GetVersion() const { return version_; }
    // Rebuilds the message templates from the text; the text itself is not kept.
    void SetXmlText(const std::string& text);
    bool GetMaster() const { return master_; }
    void SetMaster(bool master) { master_ = master; }
    bool GetThreadEventEnabled() const { return threadEventEnabled_; }
    void SetThreadEventEnabled(bool enabled) { threadEventEnabled_ = enabled; }
    bool GetAcceptSentEvent() const { return acceptSentEvent_; }
    void SetAcceptSentEvent(bool accept) { acceptSentEvent_ = accept; }

    JexMmfEventBusEvent GetOnMessageSending() const { return onMessageSending_.Get(); }
    void SetOnMessageSending(JexMmfEventBusEvent handler) { onMessageSending_.Set(std::move(handler)); }
    JexMmfEventBusEvent GetOnMessageSent() const { return onMessageSent_.Get(); }
    void SetOnMessageSent(JexMmfEventBusEvent handler) { onMessageSent_.Set(std::move(handler)); }
    JexMmfEventBusEvent GetOnMessageReceived() const { return onMessageReceived_.Get(); }
    void SetOnMessageReceived(JexMmfEventBusEvent handler) { onMessageReceived_.Set(std::move(handler)); }
    JexMmfEventBusErrorEvent GetOnTransactionError() const { return onTransactionError_.Get(); }
    void SetOnTransactionError(JexMmfEventBusErrorEvent handler) { onTransactionError_.Set(std::move(handler)); }

    // Creates the end's kernel objects; a failure shows a message box, and every later send
    // then fails with -1. May be called again.
    void Open();
    // Queues a copy of the item for the other end; outcomes arrive as events.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const JexXmlItem& m_Data);
    // A copy of the named template; an empty item when there is none.
    JexXmlItem LoadMessage(const std::string& name) const;
    void LoadMessage(const std::string& name, JexXmlItem& item) const { item = LoadMessage(name); }
    // Whether the other end took this end's link test or sent its own, with no failure since.
    bool GetIsConnected() const;

    // The receivers the worker calls; each raises its event with m_Sender = this bus.
    void ProcessSendingMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                                const std::string& m_MessageId, JexXmlItem& m_Data);
    void ProcessSentMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                             const std::string& m_MessageId, JexXmlItem& m_Data);
    void ProcessReceivedMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                                 const std::string& m_MessageId, JexXmlItem& m_Data);
    void ProcessErrorMessages(platform::Component* m_Sender, int m_ErrorCode, const std::string& m_ChannelId,
                              const std::string& m_MessageId, JexXmlItem& m_Data);

private:
    bool globalFlag_ = true;
    std::string mmfEventId_;
    std::string version_ = "1.01";
    bool master_ = true;
    bool threadEventEnabled_ = true;
    bool acceptSentEvent_ = false;
    std::unique_ptr<JexMmfEventBusDevice> device_;
    JexMmfEventSlot<JexMmfEventBusEvent> onMessageSending_;
    JexMmfEventSlot<JexMmfEventBusEvent> onMessageSent_;
    JexMmfEventSlot<JexMmfEventBusEvent> onMessageReceived_;
    JexMmfEventSlot<JexMmfEventBusErrorEvent> onTransactionError_;
};
