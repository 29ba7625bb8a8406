#include "transport/JexMmfEventBusProvider.h"

#include "transport/JexMmfEventBusProviderDevice.h"

JexMmfEventBusProvider::JexMmfEventBusProvider(platform::Component* owner) : platform::Component(owner) {
    if (Designing()) return;
    device_ = std::make_unique<JexMmfEventBusProviderDevice>();
    device_->SetOnSending([this](const std::string& channelId, const std::string& messageId, JexXmlItem& data) {
        ProcessSendingMessages(nullptr, channelId, messageId, data);
    });
    device_->SetOnSent([this](const std::string& channelId, const std::string& messageId, JexXmlItem& data) {
        ProcessSentMessages(nullptr, channelId, messageId, data);
    });
    device_->SetOnError(
        [this](int code, const std::string& channelId, const std::string& messageId, JexXmlItem& data) {
            ProcessErrorMessages(nullptr, code, channelId, messageId, data);
        });
}

// The worker's threads stop first, while the events they raise, and the worker that a handler
// may still send through, exist.
JexMmfEventBusProvider::~JexMmfEventBusProvider() {
    if (device_) device_->Halt();
    device_.reset();
}

void JexMmfEventBusProvider::SetXmlText(const std::string& text) {
    if (device_) device_->SetXmlText(text);
}

void JexMmfEventBusProvider::Open() {
    if (!device_) return;
    device_->SetMmfEventId(mmfEventId_);
    device_->SetMaster(master_);
    device_->SetThreadEventEnabled(threadEventEnabled_);
    device_->SetGlobal(globalFlag_);
    device_->SetVersion(version_);
    device_->Open();
}

void JexMmfEventBusProvider::SendMessage(const std::string& m_ChannelId, const std::string& m_MessageId,
                                         const JexXmlItem& m_Data) {
    if (device_) device_->PostMessage(m_ChannelId, m_MessageId, m_Data);
}

JexXmlItem JexMmfEventBusProvider::LoadMessage(const std::string& name) const {
    return device_ ? device_->LoadMessage(name) : JexXmlItem();
}

bool JexMmfEventBusProvider::GetIsConnected() const { return device_ && device_->IsConnected(); }

// Each receiver touches nothing of the provider after its handler returns: the handler may
// have destroyed it.
void JexMmfEventBusProvider::ProcessSendingMessages(platform::Component*, const std::string& m_ChannelId,
                                                    const std::string& m_MessageId, JexXmlItem& m_Data) {
    if (auto handler = onMessageSending_.Get()) handler(this, m_ChannelId, m_MessageId, m_Data);
}

void JexMmfEventBusProvider::ProcessSentMessages(platform::Component*, const std::string& m_ChannelId,
                                                 const std::string& m_MessageId, JexXmlItem& m_Data) {
    if (auto handler = onMessageSent_.Get()) handler(this, m_ChannelId, m_MessageId, m_Data);
}

void JexMmfEventBusProvider::ProcessErrorMessages(platform::Component*, int m_ErrorCode,
                                                  const std::string& m_ChannelId, const std::string& m_MessageId,
                                                  JexXmlItem& m_Data) {
    if (auto handler = onTransactionError_.Get()) handler(this, m_ErrorCode, m_ChannelId, m_MessageId, m_Data);
}
