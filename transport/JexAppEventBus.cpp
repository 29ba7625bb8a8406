/*
 * Wraps a JexAppEventBusDevice endpoint, made in the constructor outside the design state.
 * Settings are kept here and forwarded to the endpoint; messages the endpoint receives come back
 * through ProcessMessages to the handler set here. The handler is held as a shared pointer under
 * handlerLock_, so a call in progress keeps its copy even when the handler is replaced meanwhile.
 */
#include "transport/JexAppEventBus.h"

JexAppEventBus::JexAppEventBus(platform::Component* owner) : platform::Component(owner) {
    // In the design state device_ stays null, which every forwarding method checks; the setters
    // still store their values.
    if (Designing()) return;
    device_ = new JexAppEventBusDevice(this);
    // The endpoint's own sender argument is dropped; ProcessMessages passes this component
    // instead.
    device_->SetOnMessageReceived(
        [this](platform::Component* sender, std::string channelId, std::string messageId, JexXmlItem& data) {
            ProcessMessages(sender, std::move(channelId), std::move(messageId), data);
        });
}

JexAppEventBus::~JexAppEventBus() {
    // The endpoint goes first: its destructor waits for a delivery in progress, which may
    // still call this component's handler.
    delete device_;
    device_ = nullptr;
}

void JexAppEventBus::SetXmlText(const std::string& text) {
    if (device_) device_->SetXmlText(text);
}

JexXmlItem JexAppEventBus::LoadMessage(const std::string& name) const {
    return device_ ? device_->LoadMessage(name) : JexXmlItem();
}

void JexAppEventBus::SetThreadEventEnabled(bool threadEventEnabled) {
    threadEventEnabled_ = threadEventEnabled;
    if (device_) device_->SetThreadEventEnabled(threadEventEnabled);
}

void JexAppEventBus::SetSharedThread(bool sharedThread) {
    sharedThread_ = sharedThread;
    if (device_) device_->SetSharedThread(sharedThread);
}

void JexAppEventBus::SetAcceptSentEvent(bool acceptSentEvent) {
    acceptSentEvent_ = acceptSentEvent;
    if (device_) device_->SetAcceptSentEvent(acceptSentEvent);
}

JexAppEventBus::MessageEvent JexAppEventBus::GetOnMessageReceived() const {
    std::lock_guard<std::mutex> guard(handlerLock_);
    return handler_ ? *handler_ : MessageEvent();
}

void JexAppEventBus::SetOnMessageReceived(MessageEvent handler) {
    // An empty handler is stored as null, which makes ProcessMessages return without a call; the
    // shared copy is built before the lock is taken.
    auto shared = handler ? std::make_shared<const MessageEvent>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler_ = std::move(shared);
}

void JexAppEventBus::SendMessage(const std::string& channelId, const std::string& messageId,
                                 const JexXmlItem& data) {
    if (device_) device_->SendMessage(channelId, messageId, data);
}

bool JexAppEventBus::WaitForRoom(size_t limit, std::chrono::milliseconds timeout) const {
    const JexAppEventBusGroup* group = JexAppEventBusGroup::Instance();
    // With no group instance there is nothing to wait for, so the answer is true at once; the
    // timeout becomes a steady_clock deadline.
    return !group || group->WaitForRoom(limit, std::chrono::steady_clock::now() + timeout);
}

void JexAppEventBus::ProcessMessages(platform::Component*, std::string m_ChannelId, std::string m_MessageId,
                                     JexXmlItem& m_Data) {
    std::shared_ptr<const MessageEvent> handler;
    {
        std::lock_guard<std::mutex> guard(handlerLock_);
        // The pointer is copied under the lock and called outside it, so a handler that sets a new
        // handler does not block on the non-recursive handlerLock_.
        handler = handler_;
    }
    if (!handler) return;
    // The handler may destroy this component: nothing of it is touched after the call.
    try {
        (*handler)(this, std::move(m_ChannelId), std::move(m_MessageId), m_Data);
    } catch (...) {
    }
}
