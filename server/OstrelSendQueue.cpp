#include "server/OstrelSendQueue.h"

#include <mutex>

void OstrelSendQueue::PostMessage(const JexXmlItem& message, uint64_t encodedBytes) {
    // The copy is made before the lock is taken, so posters hold it only for the append.
    PostMessage(std::make_shared<const JexXmlItem>(message), encodedBytes);
}

void OstrelSendQueue::PostMessage(Message message, uint64_t encodedBytes) {
    std::list<Message> entry;
    entry.push_back(std::move(message));
    std::lock_guard<JexCriticalSection> guard(lock_);
    queue_.splice(queue_.end(), entry);
    queuedBytes_ += encodedBytes;
}

std::list<OstrelSendQueue::Message> OstrelSendQueue::TakeAll() {
    std::list<Message> taken;
    std::lock_guard<JexCriticalSection> guard(lock_);
    taken.swap(queue_);
    queuedBytes_ = 0;
    return taken;
}

uint64_t OstrelSendQueue::QueuedBytes() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return queuedBytes_;
}
