#include "transport/JexMmfBufferEventBus.h"

#include "transport/JexMmfBufferEventBusDevice.h"

namespace {

const unsigned char* BytesOf(const JexMmfBusBytes& data) { return data.Data(); }

int LengthOf(const JexMmfBusBytes& data) { return static_cast<int>(data.Size()); }

} // namespace

JexMmfBufferEventBus::JexMmfBufferEventBus(platform::Component* owner) : platform::Component(owner) {
    if (Designing()) return;
    device_ = std::make_unique<JexMmfBufferEventBusDevice>();
    device_->SetOnSending([this](const std::string& channelId, const std::string& messageId, JexMmfBusBytes& data) {
        ProcessSendingMessages(nullptr, channelId, messageId, BytesOf(data), LengthOf(data));
    });
    device_->SetOnSent([this](const std::string& channelId, const std::string& messageId, JexMmfBusBytes& data) {
        ProcessSentMessages(nullptr, channelId, messageId, BytesOf(data), LengthOf(data));
    });
    device_->SetOnReceived([this](const std::string& channelId, const std::string& messageId, JexMmfBusBytes& data) {
        ProcessReceivedMessages(nullptr, channelId, messageId, BytesOf(data), LengthOf(data));
    });
    device_->SetOnError([this](int code, const std::string& channelId, const std::string& messageId,
                               JexMmfBusBytes& data) {
        ProcessErrorMessages(nullptr, code, channelId, messageId, BytesOf(data), LengthOf(data));
    });
}

// The worker's threads stop first, while the events they raise, and the worker that a handler
// may still send through, exist.
JexMmfBufferEventBus::~JexMmfBufferEventBus() {
    if (device_) device_->Halt();
    device_.reset();
}

void JexMmfBufferEventBus::Open() {
    if (!device_) return;
    device_->SetMmfEventId(mmfEventId_);
    device_->SetMaster(master_);
    device_->SetThreadEventEnabled(threadEventEnabled_);
    device_->SetAcceptSentEvent(acceptSentEvent_);
    device_->SetGlobal(globalFlag_);
    device_->SetVersion(version_);
    device_->Open();
}

void JexMmfBufferEventBus::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                       const void* m_Buffer, int m_Length) {
    if (device_) device_->PostMessage(m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

void JexMmfBufferEventBus::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                       const std::string& text) {
    if (text.empty())
        SendMessage(m_ChannelId, m_MessageId, nullptr, 0);
    else
        SendMessage(m_ChannelId, m_MessageId, text.c_str(), static_cast<int>(text.size()) + 1);
}

bool JexMmfBufferEventBus::GetIsConnected() const { return device_ && device_->IsConnected(); }

// Each receiver touches nothing of the bus after its handler returns: the handler may have
// destroyed the bus.
void JexMmfBufferEventBus::ProcessSendingMessages(platform::Component*, const std::string& m_ChannelId,
                                                  const std::string& m_MessageId, const unsigned char* m_Buffer,
                                                  int m_Length) {
    if (auto handler = onMessageSending_.Get()) handler(this, m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

void JexMmfBufferEventBus::ProcessSentMessages(platform::Component*, const std::string& m_ChannelId,
                                               const std::string& m_MessageId, const unsigned char* m_Buffer,
                                               int m_Length) {
    if (auto handler = onMessageSent_.Get()) handler(this, m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

void JexMmfBufferEventBus::ProcessReceivedMessages(platform::Component*, const std::string& m_ChannelId,
                                                   const std::string& m_MessageId, const unsigned char* m_Buffer,
                                                   int m_Length) {
    if (auto handler = onMessageReceived_.Get()) handler(this, m_ChannelId, m_MessageId, m_Buffer, m_Length);
}

void JexMmfBufferEventBus::ProcessErrorMessages(platform::Component*, int m_ErrorCode,
                                                const std::string& m_ChannelId, const std::string& m_MessageId,
                                                const unsigned char* m_Buffer, int m_Length) {
    if (auto handler = onTransactionError_.Get())
        handler(this, m_ErrorCode, m_ChannelId, m_MessageId, m_Buffer, m_Length);
}
