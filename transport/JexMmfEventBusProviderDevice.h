#pragma once
// The worker of a typed bus end that only sends (JexMmfEventBusProvider), with the end's
// message templates. It takes no single-instance mutex and reads nothing.
#include "transport/JexMmfBusWorker.h"
#include "transport/JexMmfMessageTemplates.h"

class JexMmfEventBusProviderDevice : public JexMmfBusWorker<JexMmfItemPayload> {
public:
    JexMmfEventBusProviderDevice() : JexMmfBusWorker(JexMmfBusRole::SendOnly) { Start(); }
    ~JexMmfEventBusProviderDevice() override { Halt(); }

    // Queues a copy of the item; the caller may change or drop it at once.
    void PostMessage(const std::string& channelId, const std::string& messageId, const JexXmlItem& data) {
        Post(channelId, messageId, std::make_shared<JexXmlItem>(data));
    }
    void SetXmlText(const std::string& text) { templates_.SetXmlText(text); }
    JexXmlItem LoadMessage(const std::string& name) const { return templates_.Load(name); }

private:
    JexMmfMessageTemplates templates_;
};
