#pragma once
// Messages waiting to be sent on one connection. Any thread posts; the connection's reader
// thread takes them all at once and sends them outside the lock, in the order posted.
//
// Queued messages are never changed, so one message posted to several connections (a
// broadcast) is shared by their queues instead of copied into each. A poster may say how many
// bytes a message takes on the wire; the queue keeps the sum of what it holds, so the owner can
// tell a connection that falls behind without bound.
#include "common/JexCriticalSection.h"
#include "common/JexXmlItem.h"

#include <cstdint>
#include <list>
#include <memory>

class OstrelSendQueue {
public:
    using Message = std::shared_ptr<const JexXmlItem>;

    // Appends a copy of the message, counted as encodedBytes; returns at once.
    void PostMessage(const JexXmlItem& message, uint64_t encodedBytes = 0);
    // Appends the shared message (not null), counted as encodedBytes.
    void PostMessage(Message message, uint64_t encodedBytes = 0);
    // Every queued message, oldest first; the queue is left empty.
    std::list<Message> TakeAll();
    // The bytes counted for the messages the queue holds now.
    uint64_t QueuedBytes() const;

private:
    mutable JexCriticalSection lock_;
    std::list<Message> queue_;
    uint64_t queuedBytes_ = 0;
};
