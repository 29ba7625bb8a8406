#pragma once
// One accepted connection of a JexOstrelServerSocket: it sends the listening socket's messages
// to the peer, the current value of every port first, and hands each message it receives to
// the listening socket, on its own reader thread. Made by JexOstrelServerSocket::CreatePeer and
// deleted by the base class after JexOstrelServerSocket::OnPeerClosed. Its warnings go to the
// listening socket's log with the connection id in front.
//
// A peer that does not read what it is sent must not make the server's memory grow without
// bound: once its queue holds more than the limit the listening socket gives, the queue is
// dropped and the connection with it, with a warning. The peer's server connects again and
// receives a full set of values.
#include "server/OstrelFramedSocket.h"
#include "transport/JexCommonPeerSocket.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class JexOstrelServerSocket;

class JexOstrelPeerSocket : public OstrelFramedSocket<JexCommonPeerSocket> {
public:
    JexOstrelPeerSocket(JexOstrelServerSocket* owner, uint32_t connectionId);
    ~JexOstrelPeerSocket() override;

    // Queues the frame; once the queue holds more than queueLimit bytes the connection is
    // dropped. Nothing is queued once it has been. One thread at a time.
    void PostCounted(const OstrelSendQueue::Message& frame, uint64_t queueLimit);
    // Trace lines (only the collections carry them) are discarded.
    void WriteLogLines(const std::vector<std::string>&) override {}
    void WriteLogList(const std::list<std::string>&) override {}
    // The peer's last frames before it closed are applied as every other.
    void FinishReceived(const std::function<bool()>& giveUp) override { FinishReading(giveUp); }

protected:
    void HandleMessage(JexXmlItem& message) override;
    // The first time: every port's current value, before what is queued.
    void OnReaderIdle() override;

private:
    JexOstrelServerSocket* owner_;
    std::atomic<bool> dropped_{false};
    bool tableValuesSent_ = false; // reader thread only
};
