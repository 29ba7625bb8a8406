#include "server/OstrelSendQueue.h"

#include <mutex>

void OstrelSendQueue::PostMessage(const JexXmlItem& message) {
    // The copy is made before the lock is taken, so posters hold it only for the append.
    std::list<JexXmlItem> entry;
    entry.push_back(message);
    std::lock_guard<JexCriticalSection> guard(lock_);
    queue_.splice(queue_.end(), entry);
}

std::list<JexXmlItem> OstrelSendQueue::TakeAll() {
    std::list<JexXmlItem> taken;
    std::lock_guard<JexCriticalSection> guard(lock_);
    taken.swap(queue_);
    return taken;
}
