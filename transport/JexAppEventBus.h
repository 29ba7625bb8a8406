#pragma once
// The in-process event bus component: publish/subscribe between the components of one
// process. A message (channel id, message id, data item) posted by one component reaches every
// bus component of the process, the sender only with AcceptSentEvent. Posting returns at once;
// by default the handler runs on the bus's shared delivery worker (see JexAppEventBusDevice
// for the other choices). A component in the design state has no endpoint: what it sends is
// dropped and it receives nothing.
//
// Once the destructor has returned on a thread other than the one delivering to it, no call of
// OnMessageReceived is running or will start.
#include "common/JexXmlItem.h"
#include "platform/Component.h"
#include "transport/JexAppEventBusDevice.h"
#include "transport/JexAppEventBusGroup.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class JexAppEventBus : public platform::Component {
public:
    using MessageEvent = JexAppEventBusDevice::MessageEvent;

    explicit JexAppEventBus(platform::Component* owner = nullptr);
    ~JexAppEventBus() override;

    // Message templates; the text is not kept.
    void SetXmlText(const std::string& text);
    // A copy of the template of that name; an empty item when there is none or no endpoint.
    JexXmlItem LoadMessage(const std::string& name) const;

    bool GetThreadEventEnabled() const { return threadEventEnabled_; }
    void SetThreadEventEnabled(bool threadEventEnabled);
    bool GetSharedThread() const { return sharedThread_; }
    void SetSharedThread(bool sharedThread);
    bool GetAcceptSentEvent() const { return acceptSentEvent_; }
    void SetAcceptSentEvent(bool acceptSentEvent);
    MessageEvent GetOnMessageReceived() const;
    void SetOnMessageReceived(MessageEvent handler);

    // Has the endpoint post the message; nothing is reported.
    void SendMessage(const std::string& channelId, const std::string& messageId, const JexXmlItem& data);
    // Waits until fewer than limit posted messages of the process wait for delivery (on the
    // busier side), at most for timeout; false when there was no room by then. A poster fed from
    // outside holds back this way while the delivery catches up.
    bool WaitForRoom(size_t limit, std::chrono::milliseconds timeout) const;

    // The endpoint's receiver: calls OnMessageReceived with this component as the sender;
    // whatever the handler throws is dropped.
    void ProcessMessages(platform::Component* m_Sender, std::string m_ChannelId, std::string m_MessageId,
                         JexXmlItem& m_Data);

    // The owned endpoint; null in the design state.
    JexAppEventBusDevice* GetDevice() const { return device_; }

private:
    std::atomic<bool> threadEventEnabled_{true};
    std::atomic<bool> sharedThread_{true};
    std::atomic<bool> acceptSentEvent_{false};
    mutable std::mutex handlerLock_;
    std::shared_ptr<const MessageEvent> handler_;
    // Owned. Not reset while the destructor waits for a call in progress, which may still use
    // this component's setters.
    JexAppEventBusDevice* device_ = nullptr;
};
