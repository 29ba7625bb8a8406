/*
 * Keeps one connection's outgoing frames in a locked list with a running byte total: posting
 * appends under the lock, and TakeAll hands the whole list to the caller and resets the total.
 */
#include "server/OstrelSendQueue.h"

#include <mutex>

void OstrelSendQueue::PostMessage(const JexXmlItem& message) {
    // Framed before the lock is taken, so posters hold it only for the append.
    PostMessage(OstrelEncodedFrame::Of(message));
}

void OstrelSendQueue::PostMessage(Message frame) {
    if (!frame) return;
    // The size is read while frame still holds the pointer, before the move below empties it.
    const uint64_t bytes = frame->Size();
    // The list node is built outside the lock; splice only relinks it, so no allocation happens
    // while posters and the taker wait.
    std::list<Message> entry;
    entry.push_back(std::move(frame));
    std::lock_guard<JexCriticalSection> guard(lock_);
    queue_.splice(queue_.end(), entry);
    queuedBytes_ += bytes;
}

std::list<OstrelSendQueue::Message> OstrelSendQueue::TakeAll() {
    std::list<Message> taken;
    std::lock_guard<JexCriticalSection> guard(lock_);
    // Swapping leaves queue_ empty and gives the caller every frame in posting order.
    taken.swap(queue_);
    queuedBytes_ = 0;
    return taken;
}

uint64_t OstrelSendQueue::QueuedBytes() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return queuedBytes_;
}
