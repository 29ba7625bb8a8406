#pragma once
// What the shared-memory bus components have in common. Every end, typed or byte, full end or
// provider, keeps the settings its worker takes at Open, raises the sending, sent and error
// events and stops its worker before it goes; a full end (JexMmfBusFullComponent) also raises
// received events. Device is the end's worker; Parts... is what a handler gets of a message: a
// typed bus's item (JexXmlItem&), a byte bus's bytes and their count (const unsigned char*, int).
// On top of either, a typed end sends items and keeps message templates (JexMmfItemBusSending),
// a byte end sends bytes (JexMmfByteBusSending).
//
// The members that use the worker are defined below, outside the classes: each component
// instantiates them in its own source file, where its worker type is complete, and declares
// them extern in its header.
#include "transport/JexMmfBusBytes.h"
#include "transport/JexMmfBusEvents.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

// The events of a bus whose handlers get Parts... of a message.
template <class... Parts>
using JexMmfBusEventOf = std::function<void(platform::Component* m_Sender, const std::string& m_ChannelId,
                                            const std::string& m_MessageId, Parts... m_Data)>;
template <class... Parts>
using JexMmfBusErrorEventOf = std::function<void(platform::Component* m_Sender, int m_ErrorCode,
                                                 const std::string& m_ChannelId, const std::string& m_MessageId,
                                                 Parts... m_Data)>;
static_assert(std::is_same_v<JexMmfBusEventOf<JexXmlItem&>, JexMmfEventBusEvent>);
static_assert(std::is_same_v<JexMmfBusErrorEventOf<JexXmlItem&>, JexMmfEventBusErrorEvent>);
static_assert(std::is_same_v<JexMmfBusEventOf<const unsigned char*, int>, JexMmfBufferEventBusEvent>);
static_assert(std::is_same_v<JexMmfBusErrorEventOf<const unsigned char*, int>, JexMmfBufferEventBusErrorEvent>);

template <class Device, class... Parts> class JexMmfBusComponent : public platform::Component {
public:
    using Event = JexMmfBusEventOf<Parts...>;
    using ErrorEvent = JexMmfBusErrorEventOf<Parts...>;

    const std::string& GetMmfEventId() const { return mmfEventId_; }
    void SetMmfEventId(const std::string& id) { mmfEventId_ = id; }
    const std::string& GetVersion() const { return version_; }
    bool GetMaster() const { return master_; }
    void SetMaster(bool master) { master_ = master; }
    bool GetThreadEventEnabled() const { return threadEventEnabled_; }
    void SetThreadEventEnabled(bool enabled) { threadEventEnabled_ = enabled; }

    Event GetOnMessageSending() const { return onMessageSending_.Get(); }
    void SetOnMessageSending(Event handler) { onMessageSending_.Set(std::move(handler)); }
    Event GetOnMessageSent() const { return onMessageSent_.Get(); }
    void SetOnMessageSent(Event handler) { onMessageSent_.Set(std::move(handler)); }
    ErrorEvent GetOnTransactionError() const { return onTransactionError_.Get(); }
    void SetOnTransactionError(ErrorEvent handler) { onTransactionError_.Set(std::move(handler)); }

    // Hands the settings to the worker, which creates the end's kernel objects; a failure shows
    // a message box, and every later send then fails with -1. May be called again.
    void Open();
    // Whether the last Open opened the end.
    bool IsOpen() const;
    bool GetIsConnected() const;
    // The last Open was refused because another end of this side holds the bus (a second
    // receiving end under the same id and side).
    bool SideTaken() const;
    // The messages this end holds for the other end and has not begun to write.
    size_t QueuedMessages() const;
    // Stops the worker's threads, waiting for a delivery in progress unless called from it. The
    // most-derived component calls it first thing in its destructor, so no event is raised while
    // any part of the component, or the worker a handler may still send through, is going; an
    // owner whose handlers send through its pointer to the component calls it before letting go.
    void Halt();

    // The receivers the worker calls; each raises its event with m_Sender = this component.
    void ProcessSendingMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                                const std::string& m_MessageId, Parts... m_Data);
    void ProcessSentMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                             const std::string& m_MessageId, Parts... m_Data);
    void ProcessErrorMessages(platform::Component* m_Sender, int m_ErrorCode, const std::string& m_ChannelId,
                              const std::string& m_MessageId, Parts... m_Data);

protected:
    explicit JexMmfBusComponent(platform::Component* owner);
    ~JexMmfBusComponent() override;

    // The worker; none while designing.
    Device* GetDevice() const { return device_.get(); }
    // A worker callback that hands each message to receiver, in the form the handlers take it.
    template <class Owner>
    auto Relay(void (Owner::*receiver)(platform::Component*, const std::string&, const std::string&, Parts...)) {
        Owner* owner = static_cast<Owner*>(this);
        return [owner, receiver](const std::string& channelId, const std::string& messageId, auto& data) {
            HandOn(data, [&](auto&&... handed) { (owner->*receiver)(nullptr, channelId, messageId, handed...); });
        };
    }

    // Whether a sent message also comes back as received; only a full end lets its user set
    // it, a provider leaves it off.
    bool acceptSentEvent_ = false;

private:
    template <class Hand> static void HandOn(JexXmlItem& item, Hand&& hand) { hand(item); }
    template <class Hand> static void HandOn(JexMmfBusBytes& bytes, Hand&& hand) {
        hand(bytes.Data(), static_cast<int>(bytes.Size()));
    }

    bool globalFlag_ = true;
    std::string mmfEventId_;
    std::string version_ = "1.01";
    bool master_ = true;
    bool threadEventEnabled_ = true;
    std::unique_ptr<Device> device_;
    JexMmfEventSlot<Event> onMessageSending_;
    JexMmfEventSlot<Event> onMessageSent_;
    JexMmfEventSlot<ErrorEvent> onTransactionError_;
};

// A full end: it reads what the other end sends, and may have its own sent messages handed
// back as received.
template <class Device, class... Parts>
class JexMmfBusFullComponent : public JexMmfBusComponent<Device, Parts...> {
public:
    using Event = typename JexMmfBusComponent<Device, Parts...>::Event;

    bool GetAcceptSentEvent() const { return this->acceptSentEvent_; }
    void SetAcceptSentEvent(bool accept) { this->acceptSentEvent_ = accept; }
    Event GetOnMessageReceived() const { return onMessageReceived_.Get(); }
    void SetOnMessageReceived(Event handler) { onMessageReceived_.Set(std::move(handler)); }

    void ProcessReceivedMessages(platform::Component* m_Sender, const std::string& m_ChannelId,
                                 const std::string& m_MessageId, Parts... m_Data);

protected:
    explicit JexMmfBusFullComponent(platform::Component* owner);

private:
    JexMmfEventSlot<Event> onMessageReceived_;
};

// The sending of a typed end and its message templates, on top of Base (a typed component).
template <class Base> class JexMmfItemBusSending : public Base {
public:
    // Queues a copy of the item for the other end; outcomes arrive as events.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const JexXmlItem& m_Data);
    // Rebuilds the message templates from the text; the text itself is not kept.
    void SetXmlText(const std::string& text);
    // A copy of the named template; an empty item when there is none.
    JexXmlItem LoadMessage(const std::string& name) const;
    void LoadMessage(const std::string& name, JexXmlItem& item) const { item = LoadMessage(name); }

protected:
    using Base::Base;
};

// The sending of a byte end, on top of Base (a byte component).
template <class Base> class JexMmfByteBusSending : public Base {
public:
    // Copies m_Length bytes before it returns: the caller may reuse its buffer at once. A length
    // of 0 sends an empty message, and so does a negative one.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const void* m_Buffer,
                     int m_Length);
    // Sends a text with its terminating zero byte (three characters travel as four bytes); an
    // empty text as an empty message.
    void SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId, const std::string& text);

protected:
    using Base::Base;
};

// ---- Members that use the worker ------------------------------------------------------------

template <class Device, class... Parts>
JexMmfBusComponent<Device, Parts...>::JexMmfBusComponent(platform::Component* owner) : platform::Component(owner) {
    if (Designing()) return;
    device_ = std::make_unique<Device>();
    device_->SetOnSending(Relay(&JexMmfBusComponent::ProcessSendingMessages));
    device_->SetOnSent(Relay(&JexMmfBusComponent::ProcessSentMessages));
    device_->SetOnError(
        [this](int code, const std::string& channelId, const std::string& messageId, auto& data) {
            HandOn(data, [&](auto&&... handed) {
                ProcessErrorMessages(nullptr, code, channelId, messageId, handed...);
            });
        });
}

template <class Device, class... Parts> JexMmfBusComponent<Device, Parts...>::~JexMmfBusComponent() {
    Halt();
    device_.reset();
}

template <class Device, class... Parts> void JexMmfBusComponent<Device, Parts...>::Halt() {
    if (device_) device_->Halt();
}

template <class Device, class... Parts> void JexMmfBusComponent<Device, Parts...>::Open() {
    if (!device_) return;
    device_->SetMmfEventId(mmfEventId_);
    device_->SetMaster(master_);
    device_->SetThreadEventEnabled(threadEventEnabled_);
    device_->SetAcceptSentEvent(acceptSentEvent_);
    device_->SetGlobal(globalFlag_);
    device_->SetVersion(version_);
    device_->Open();
}

template <class Device, class... Parts> bool JexMmfBusComponent<Device, Parts...>::IsOpen() const {
    return device_ && device_->IsOpen();
}

template <class Device, class... Parts> bool JexMmfBusComponent<Device, Parts...>::GetIsConnected() const {
    return device_ && device_->IsConnected();
}

template <class Device, class... Parts> bool JexMmfBusComponent<Device, Parts...>::SideTaken() const {
    return device_ && device_->SideTaken();
}

template <class Device, class... Parts> size_t JexMmfBusComponent<Device, Parts...>::QueuedMessages() const {
    return device_ ? device_->QueuedMessages() : 0;
}

// Each receiver touches nothing of the component after its handler returns: the handler may
// have destroyed it.
template <class Device, class... Parts>
void JexMmfBusComponent<Device, Parts...>::ProcessSendingMessages(platform::Component*, const std::string& m_ChannelId,
                                                                 const std::string& m_MessageId, Parts... m_Data) {
    if (auto handler = onMessageSending_.Get()) handler(this, m_ChannelId, m_MessageId, m_Data...);
}

template <class Device, class... Parts>
void JexMmfBusComponent<Device, Parts...>::ProcessSentMessages(platform::Component*, const std::string& m_ChannelId,
                                                              const std::string& m_MessageId, Parts... m_Data) {
    if (auto handler = onMessageSent_.Get()) handler(this, m_ChannelId, m_MessageId, m_Data...);
}

template <class Device, class... Parts>
void JexMmfBusComponent<Device, Parts...>::ProcessErrorMessages(platform::Component*, int m_ErrorCode,
                                                               const std::string& m_ChannelId,
                                                               const std::string& m_MessageId, Parts... m_Data) {
    if (auto handler = onTransactionError_.Get()) handler(this, m_ErrorCode, m_ChannelId, m_MessageId, m_Data...);
}

template <class Device, class... Parts>
JexMmfBusFullComponent<Device, Parts...>::JexMmfBusFullComponent(platform::Component* owner)
    : JexMmfBusComponent<Device, Parts...>(owner) {
    if (Device* device = this->GetDevice())
        device->SetOnReceived(this->Relay(&JexMmfBusFullComponent::ProcessReceivedMessages));
}

template <class Device, class... Parts>
void JexMmfBusFullComponent<Device, Parts...>::ProcessReceivedMessages(platform::Component*,
                                                                      const std::string& m_ChannelId,
                                                                      const std::string& m_MessageId, Parts... m_Data) {
    if (auto handler = onMessageReceived_.Get()) handler(this, m_ChannelId, m_MessageId, m_Data...);
}

template <class Base>
void JexMmfItemBusSending<Base>::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                             const JexXmlItem& m_Data) {
    if (auto* device = this->GetDevice()) device->PostMessage(m_ChannelId, m_MessageId, m_Data);
}

template <class Base> void JexMmfItemBusSending<Base>::SetXmlText(const std::string& text) {
    if (auto* device = this->GetDevice()) device->SetXmlText(text);
}

template <class Base> JexXmlItem JexMmfItemBusSending<Base>::LoadMessage(const std::string& name) const {
    auto* device = this->GetDevice();
    return device ? device->LoadMessage(name) : JexXmlItem();
}

template <class Base>
void JexMmfByteBusSending<Base>::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                             const void* m_Buffer, int m_Length) {
    if (auto* device = this->GetDevice()) device->PostMessage(m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

template <class Base>
void JexMmfByteBusSending<Base>::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                             const std::string& text) {
    if (text.empty())
        SendMessage(m_ChannelId, m_MessageId, nullptr, 0);
    else
        SendMessage(m_ChannelId, m_MessageId, text.c_str(), static_cast<int>(text.size()) + 1);
}
