/*
 * Runs one accepted connection: received messages go to the listening socket, and posted frames
 * are capped by a byte limit that drops the connection. On the reader's first idle pass, the
 * current table values are sent ahead of anything queued.
 */
#include "server/JexOstrelPeerSocket.h"

#include "server/JexOstrelServerSocket.h"

#include <string>

JexOstrelPeerSocket::JexOstrelPeerSocket(JexOstrelServerSocket* owner, uint32_t connectionId)
    : OstrelFramedSocket(owner, connectionId), owner_(owner) {}

JexOstrelPeerSocket::~JexOstrelPeerSocket() { Shutdown(); }

void JexOstrelPeerSocket::PostCounted(const OstrelSendQueue::Message& frame, uint64_t queueLimit) {
    if (dropped_) return;
    PostMessage(frame);
    const uint64_t waiting = QueuedBytes();
    if (waiting <= queueLimit) return;
    // The flag is set before the discard, so posts arriving meanwhile return at once and add
    // nothing.
    dropped_ = true;
    DiscardQueuedMessages();
    WriteLog("Warning! The peer reads too slowly: " + std::to_string(waiting) +
             " bytes waited to be sent to it; they are dropped and the connection is closed.");
    Disconnect();
}

void JexOstrelPeerSocket::HandleMessage(JexXmlItem& message) { owner_->HandleMessage(message); }

void JexOstrelPeerSocket::OnReaderIdle() {
    if (!tableValuesSent_) {
        // Set before sending, so a throw from building or sending the values is swallowed and
        // never retried on this connection.
        tableValuesSent_ = true;
        // Broadcasts queued meanwhile follow it: a value of theirs older than this set's is
        // followed in turn by the broadcast of its change.
        try {
            // An empty message sends nothing.
            if (const OstrelSendQueue::Message values = owner_->TableValuesMessage()) SendFrame(*values);
        } catch (...) {
        }
    }
    // Runs on every idle pass, after the table values on the first one.
    SendQueuedMessages();
}
