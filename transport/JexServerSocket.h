#pragma once
// A listening socket whose accept thread accepts any number of connections, makes a
// JexPeerSocket of each and keeps them in a map by connection id.
//
// States: 0 closed, 1 listen pending, 2 accepting. Open hands the listening to the accept
// thread; a failed socket creation, bind or listen drops every connection and is tried again
// 500 ms later, and the first failure of such a run is logged with the port and the reason.
// An unexpected error of the accept thread is logged the same way, and the thread goes on
// after a pause. With a connection limit, a connection beyond it is closed at once, before any
// thread is made for it; the first of a run of such refusals is logged, and the run ends with
// the next connection taken in. A connection whose receive loop fails unexpectedly is logged
// and closed. A connection whose other end vanished without a word fails after the
// keep-alive times (platform::TcpSocket::SetKeepAlive) and goes like any other that ends.
// The accept thread sleeps until something happens: Open, Close, a connection,
// a stop. Events: ConnectedEvent on the accept thread (the peer is in the map, its
// receive thread not yet started, so it may be sent to at once); ChunkEvent and DataReadEvent
// on the connection's receive thread; DisconnectedEvent on that thread, on the thread that
// closes the server, or on the accept thread after a failed listen. No event is raised after
// Close or the destructor has returned.
#include "common/JexCriticalSection.h"
#include "platform/TcpSocket.h"
#include "transport/JexCppEvent.h"
#include "transport/JexPeerSocket.h"
#include "transport/SocketThread.h"
#include "transport/WorkerExit.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class JexServerSocket : public SocketThread {
public:
    JexServerSocket();
    ~JexServerSocket() override;

    // Offered each chunk before DataReadEvent (see JexPeerSocket).
    JexPeerSocketChunkEvent ChunkEvent;
    JexPeerSocketDataReadEvent DataReadEvent;
    JexServerSocketClientConnectionEvent ConnectedEvent;
    JexServerSocketClientConnectionEvent DisconnectedEvent;

    void Open();
    // At most that many connections at once; 0 (the start) takes any number.
    void SetMaxConnections(size_t connections) { maxConnections_ = connections; }
    // Stops accepting, then reports every remaining connection gone, in ascending id order,
    // and deletes it. A connection accepted meanwhile is dropped.
    void Close();
    // Sends to one connection, blocking (bounded) but holding no lock of the server, so a slow
    // connection delays no other. Ids not in the map send nothing.
    void SendToPeer(uint32_t connectionId, const uint8_t* bytes, uint32_t count);
    // Shuts one connection down; its disconnection is then reported as usual.
    void ClosePeer(uint32_t connectionId);
    // True while bytes have arrived on that connection that its receive thread has not taken.
    bool PeerHasBytesInSystemBuffer(uint32_t connectionId) const;
    // The port listened on, 0 while not listening.
    uint16_t GetLocalPort() const;

    // Bound to every peer's events.
    void OnPeerChunk(uint32_t connectionId, SocketChunk& chunk);
    void OnPeerData(uint32_t connectionId, const uint8_t* bytes, uint32_t count);
    void OnPeerClosed(JexPeerSocket* peer);
    void OnPeerLog(const std::string& line);

protected:
    void Execute() override;
    void WakeForStop() override;

private:
    using PeerMap = std::map<uint32_t, std::shared_ptr<JexPeerSocket>>;

    // The connection of that id; null when there is none.
    std::shared_ptr<JexPeerSocket> FindPeer(uint32_t connectionId) const;
    // The listening socket; null while not listening.
    std::shared_ptr<platform::TcpSocket> ListeningSocket() const;
    void ListenStep();
    void AcceptStep();
    // Under lock_: true when the limit leaves no room for another connection.
    bool AtConnectionLimit() const;
    // After a failed listen: drop every connection and listen again.
    void Reset();
    void DropPeers();
    void WaitForClosingPeers();

    std::shared_ptr<platform::TcpSocket> listening_;
    std::atomic<uint8_t> state_{0};
    std::atomic<size_t> maxConnections_{0};
    bool refusing_ = false; // accept thread only: a run of refusals is under way
    uint16_t boundPort_ = 0;
    mutable JexCriticalSection lock_;
    PeerMap peers_;
    // Held by the accept thread through a listen step, and from an accepted connection to its
    // started peer; Close waits for it, so no connection joins the map behind Close's back.
    std::mutex acceptStep_;
    // Threads between removing their own peer from the map and reporting it gone, and the
    // receive threads of peers that went by themselves, until they have ended.
    std::mutex closingMutex_;
    std::condition_variable closingDone_;
    std::multiset<uint32_t> closingThreads_;
    std::vector<WorkerExit> finishing_;
};
