#pragma once
// What the typed bus workers add to the worker: posting items and the end's message templates.
// The concrete workers choose the role and own the thread's start and halt.
#include "transport/JexMmfBusWorker.h"
#include "transport/JexMmfMessageTemplates.h"

class JexMmfItemBusDevice : public JexMmfBusWorker<JexMmfItemPayload> {
public:
    // Queues a copy of the item; the caller may change or drop it at once.
    void PostMessage(const std::string& channelId, const std::string& messageId, const JexXmlItem& data) {
        Post(channelId, messageId, std::make_shared<JexXmlItem>(data));
    }
    void SetXmlText(const std::string& text) { templates_.SetXmlText(text); }
    JexXmlItem LoadMessage(const std::string& name) const { return templates_.Load(name); }

protected:
    explicit JexMmfItemBusDevice(JexMmfBusRole role) : JexMmfBusWorker(role) {}

private:
    JexMmfMessageTemplates templates_;
};
