#pragma once
// Messages waiting to be sent on one connection. Any thread posts; the connection's reader
// thread takes them all at once and sends them outside the lock, in the order posted.
#include "common/JexCriticalSection.h"
#include "common/JexXmlItem.h"

#include <list>

class OstrelSendQueue {
public:
    // Appends a copy of the message; returns at once.
    void PostMessage(const JexXmlItem& message);
    // Every queued message, oldest first; the queue is left empty.
    std::list<JexXmlItem> TakeAll();

private:
    JexCriticalSection lock_;
    std::list<JexXmlItem> queue_;
};
