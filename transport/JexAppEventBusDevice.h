#pragma once
// One endpoint of the in-process event bus. Every endpoint belongs to the process-wide group
// from its construction to its destruction; the group decides at each delivery which side
// serves it:
//   ThreadEventEnabled  SharedThread  handler runs on
//   true                true          the group's delivery worker
//   false               true          the GUI thread (the group's GUI-side dispatch)
//   true                false         the endpoint's own 300 ms timer worker, woken at once
//   false               false         the GUI thread, at the own timer's next 300 ms tick
//
// Setters may be called from any thread, also from the endpoint's own handler. Once the
// destructor has returned on a thread other than the one delivering to it, no call of the
// endpoint's handler is running or will start.
#include "common/JexXmlItem.h"
#include "platform/Component.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class JexAppEventBusDevice : public platform::Component {
public:
    // The receiver: sender (the component that raises the event), channel id, message id and
    // the message's data. Receivers of one message on one side share one copy of the data.
    using MessageEvent = std::function<void(platform::Component* m_Sender, std::string m_ChannelId,
                                            std::string m_MessageId, JexXmlItem& m_Data)>;

    // A message waiting in the own queue.
    struct MessageItem {
        std::string channelId;
        std::string messageId;
        JexXmlItem data;
    };

    explicit JexAppEventBusDevice(platform::Component* owner = nullptr);
    ~JexAppEventBusDevice() override;

    // Replaces the message templates with those of the text.
    void SetXmlText(const std::string& text);
    // A copy of the template of that name; an empty item when there is none.
    JexXmlItem LoadMessage(const std::string& name) const;

    bool GetThreadEventEnabled() const;
    void SetThreadEventEnabled(bool threadEventEnabled);
    bool GetSharedThread() const;
    void SetSharedThread(bool sharedThread);
    bool GetAcceptSentEvent() const;
    void SetAcceptSentEvent(bool acceptSentEvent);
    MessageEvent GetOnMessageReceived() const;
    void SetOnMessageReceived(MessageEvent handler);

    // Posts a message to every endpoint of the process (this one only with AcceptSentEvent).
    // Nothing is reported.
    void SendMessage(const std::string& channelId, const std::string& messageId, const JexXmlItem& data);

    // Called by the group's thread side: calls the handler at once, or queues the message for
    // the own timer.
    void DeliverMessage(std::string channelId, std::string messageId, JexXmlItem& data);
    // The own timer's handler: hands the queued messages to the handler in order.
    void DispatchOwnQueue();

    // What the group compares to tell the sender of a message: unique for the process's
    // lifetime, so a new endpoint never passes for a destroyed one.
    uint64_t GetSerial() const { return serial_; }

    struct Core;

private:
    friend class JexAppEventBusGroup;
    // The handler, copied under the lock; null when none is assigned.
    std::shared_ptr<const MessageEvent> Handler() const;

    const uint64_t serial_;
    std::shared_ptr<Core> core_;
};
