#include "server/JexOstrelPeerSocket.h"

#include "server/JexOstrelServerSocket.h"

JexOstrelPeerSocket::JexOstrelPeerSocket(JexOstrelServerSocket* owner, uint32_t connectionId)
    : OstrelFramedSocket(owner, connectionId), owner_(owner) {}

JexOstrelPeerSocket::~JexOstrelPeerSocket() { Shutdown(); }

void JexOstrelPeerSocket::PostCounted(const OstrelSendQueue::Message& frame, uint64_t queueLimit) {
    if (dropped_) return;
    PostMessage(frame);
    if (QueuedBytes() <= queueLimit) return;
    dropped_ = true;
    DiscardQueuedMessages();
    Disconnect();
}

void JexOstrelPeerSocket::HandleMessage(JexXmlItem& message) { owner_->HandleMessage(message); }

void JexOstrelPeerSocket::OnReaderIdle() {
    if (!tableValuesSent_) {
        tableValuesSent_ = true;
        // Broadcasts queued meanwhile follow it: a value of theirs older than this set's is
        // followed in turn by the broadcast of its change.
        try {
            if (const OstrelSendQueue::Message values = owner_->TableValuesMessage()) SendFrame(*values);
        } catch (...) {
        }
    }
    SendQueuedMessages();
}
