#pragma once
// A listening socket that serves the servers mirroring this one (their ACTIVE links), one
// JexOstrelPeerSocket per accepted connection, at most kMaxPeers at once. It
//   - sends a new peer the current values of every configured port in one "PortSetRequest"
//     (built on the peer's own thread, so that new connections never hold up the others);
//   - passes the changed values of each publication on to every peer (BroadcastPortValues),
//     limited to its port filter; an empty filter serves every port, and a socket told to
//     serve no port (ServeNoPort) sends nothing at all and takes no request;
//   - turns a peer's "PortSetRequest" into set requests in the local table (requested value,
//     flag 1) for the configured output ports inside the filter (inputs too in simulation mode);
//   - checks a peer's "BinarySetRequest" as the request routing checks a block (a block inside
//     the table, both ends configured for the message's device, data for every port) and, with
//     a filter, that every port of the block lies in it; only then marks the block's ports
//     (flag 4) and posts the message on the in-process bus, where the server routes it. A block
//     write carrying much more than its data is refused, and one that finds the bus's queue
//     full waits for room (kMaxQueuedBusMessages) and is dropped after kBusRoomWaitMs.
// Other messages are ignored. Its table timer attaches to the local table by the server name,
// every 1000 ms until the server has made it; until then a peer's requests are dropped and a new
// peer receives an empty set.
//
// The peer port has no authentication, so what a peer can make the server hold is bounded: the
// number of peers, the unread bytes of all of them (the base's receive budget), each peer's
// queue (kPeerQueueLimit), each frame's size, rate and decoding (OstrelFrameReader), and the
// block writes it passes on (kBlockWriteSlack, kMaxQueuedBusMessages; the server's routing then
// drops them while a device's bus is full, JexOstrelServer::kMaxQueuedPeerBlockWrites). The
// socket's warnings and its peers' go to the server's log.
//
// Threads: the accept thread (CreatePeer, OnPeerClosed), every peer's reader thread
// (HandleMessage, so several peers may apply requests at once), the server's cycle
// (BroadcastPortValues) and the table timer's thread. The lock guards the peer map; a peer
// leaves the map before it is deleted, so no broadcast reaches a deleted peer. No path holds the
// lock and the table mutex together.
#include "common/JexCriticalSection.h"
#include "common/JexTimer.h"
#include "server/OstrelLinkTable.h"
#include "server/OstrelPortFilter.h"
#include "server/OstrelPortSetFrame.h"
#include "server/OstrelPortSetRequest.h"
#include "server/OstrelSendQueue.h"
#include "server/OstrelServerLinks.h"
#include "transport/JexAppEventBus.h"
#include "transport/JexCommonServerSocket.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class JexOstrelPeerSocket;

class JexOstrelServerSocket : public JexCommonServerSocket, public ostrel::OstrelListeningSocket {
public:
    static constexpr int kAttachIntervalMs = 1000;
    // A peer whose unsent messages pass this many encoded bytes is dropped.
    static constexpr uint64_t kPeerQueueLimit = 64ull * 1024 * 1024;
    // Connections beyond this many are closed at once.
    static constexpr size_t kMaxPeers = 64;
    // Where its warnings go: the server's log.
    static constexpr char kLogName[] = "IOServerLog";
    // A peer's block write waits while the in-process bus holds this many undelivered messages,
    // so that a flood of them waits as its connection's unread bytes, within their budget,
    // instead of piling up as messages; one that finds no room within kBusRoomWaitMs is dropped.
    static constexpr size_t kMaxQueuedBusMessages = 64;
    static constexpr int kBusRoomWaitMs = 1000;
    // A block write whose message is larger than its data by more than this is refused: a
    // client's is larger by a few hundred bytes, and the message travels on as it came.
    static constexpr int64_t kBlockWriteSlack = 4096;

    JexOstrelServerSocket();
    ~JexOstrelServerSocket() override;

    // Adds the ports this socket serves; empty serves every port.
    void SetPortFilter(const std::vector<int>& ports);
    // Serves no port from now on: sends nothing and takes no request.
    void ServeNoPort();
    // Sends the changed current values (port -> value) that lie in the filter to every peer, as
    // one message; it goes out even when no value is left. Returns at once.
    void BroadcastPortValues(const ostrel::PortValueMap& changes) override;
    // A message a peer sent, on that peer's reader thread.
    void HandleMessage(JexXmlItem& message);
    // The first message of a new peer: every configured port's current value, encoded; null
    // when the socket serves no port.
    OstrelSendQueue::Message TableValuesMessage();

    // True once the local table is attached.
    bool IsAttached() const { return table_.IsAttached(); }
    // The peers connected now.
    size_t PeerCount() const;
    // How many encoded bytes a peer may have waiting before it is dropped.
    void SetPeerQueueLimit(uint64_t bytes) { peerQueueLimit_ = bytes; }

    // Warnings of the socket and its peers go to the server's log; trace lines (which only the
    // collections carry) are discarded.
    void WriteLog(const std::string& line) override;
    void WriteLogLines(const std::vector<std::string>&) override {}
    void WriteLogList(const std::list<std::string>&) override {}
    JexCommonPeerSocket* CreatePeer(uint32_t connectionId) override;
    void OnPeerClosed(uint32_t connectionId) override;

private:
    void OnTableTimer(JexTimer* timer);
    void ApplyPortSetList(const ostrel::PortValueMap& values);
    void ApplyBinarySetRequest(JexXmlItem& message);
    // Logs a refused block write, once until a block write goes through again.
    void LogRefusedBlockWrite(const std::string& line);

    mutable JexCriticalSection lock_;
    std::map<uint32_t, JexOstrelPeerSocket*> peers_; // owned by the base class
    OstrelPortFilter filter_;
    OstrelLinkTable table_;
    const OstrelPortSetFrame frames_;
    std::atomic<uint64_t> peerQueueLimit_{kPeerQueueLimit};
    std::unique_ptr<JexAppEventBus> bus_;
    std::atomic<bool> refusingBlockWrites_{false};
    std::unique_ptr<JexTimer> tableTimer_;
};
