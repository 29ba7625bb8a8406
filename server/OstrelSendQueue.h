#pragma once
// Messages waiting to be sent on one connection, as encoded frames. Any thread posts; the
// connection's reader thread takes them all at once and sends them outside the lock, in the
// order posted.
//
// A message is framed once, when it is posted, so one message posted to several connections (a
// broadcast) is shared by their queues instead of copied or encoded for each. The queue keeps
// the sum of the frame bytes it holds, so the owner can tell a connection that falls behind
// without bound.
#include "common/JexCriticalSection.h"
#include "server/OstrelEncodedFrame.h"

#include <cstdint>
#include <list>

class JexXmlItem;

class OstrelSendQueue {
public:
    using Message = OstrelEncodedFrame::Shared;

    // Appends the message's frame; returns at once. A message that cannot be framed (its
    // payload passes the frame's cap) is dropped, as sending it would be.
    void PostMessage(const JexXmlItem& message);
    // Appends the shared frame (null: nothing).
    void PostMessage(Message frame);
    // Every queued frame, oldest first; the queue is left empty.
    std::list<Message> TakeAll();
    // The frame bytes the queue holds now.
    uint64_t QueuedBytes() const;

private:
    mutable JexCriticalSection lock_;
    std::list<Message> queue_;
    uint64_t queuedBytes_ = 0;
};
