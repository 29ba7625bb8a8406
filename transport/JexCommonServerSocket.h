#pragma once
// A listening socket that asks its subclass for a JexCommonPeerSocket per accepted connection
// (CreatePeer) and routes that connection's bytes into it. The unread bytes of all its
// connections together are held to a budget (kReceiveBudget): a connection whose bytes would
// pass it is dropped with a warning.
//
// A subclass supplies WriteLog and CreatePeer, optionally OnPeerClosed, and calls Close in its
// own destructor. Lock order: this server's lock before the raw server's lock and before a
// peer's lock, never the reverse. The lock is held while CreatePeer runs and while a peer
// stores received bytes; a peer leaves the map under it and is deleted after. A connection its
// far end closed is finished first: its peer takes what it holds (FinishReceived).
#include "common/JexCriticalSection.h"
#include "transport/JexCommonPeerSocket.h"
#include "transport/JexServerSocket.h"
#include "transport/SocketReceiveBudget.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JexCommonServerSocket {
public:
    static constexpr uint64_t kReceiveBudget = 256ull * 1024 * 1024;

    JexCommonServerSocket();
    virtual ~JexCommonServerSocket();
    JexCommonServerSocket(const JexCommonServerSocket&) = delete;
    JexCommonServerSocket& operator=(const JexCommonServerSocket&) = delete;

    void SetPort(int port);
    void Open();
    // Stops accepting and drops every connection: OnPeerClosed, then deletion, in ascending
    // id order. No call reaches the subclass from the socket's threads after it returns.
    void Close();
    // The port listened on, 0 while not listening.
    uint16_t GetLocalPort() const;
    // At most that many connections at once (0: no limit); see JexServerSocket.
    void SetMaxConnections(size_t connections);
    // The budget of unread bytes shared by the connections made from now on.
    void SetReceiveBudget(uint64_t bytes);
    std::shared_ptr<SocketReceiveBudget> GetReceiveBudget() const;

    bool GetTraceEnabled() const { return traceEnabled_; }
    bool GetTraceHexDump() const { return traceHexDump_; }

    void SendToPeer(uint32_t connectionId, const uint8_t* bytes, uint32_t count);
    // True while bytes have arrived on that connection that its receive thread has not taken.
    bool PeerHasBytesInSystemBuffer(uint32_t connectionId) const;

    virtual void WriteLog(const std::string& line) = 0;
    virtual void WriteLogLines(const std::vector<std::string>& lines);
    virtual void WriteLogList(const std::list<std::string>& lines);
    // A new peer for the connection, made with this server and the id; null leaves the
    // connection without one (its bytes are dropped).
    virtual JexCommonPeerSocket* CreatePeer(uint32_t connectionId) = 0;
    // A connection has gone; called before its peer is deleted.
    virtual void OnPeerClosed(uint32_t connectionId);

    // Bound to the raw server's events.
    void OnPeerChunk(uint32_t connectionId, SocketChunk& chunk);
    void OnPeerData(uint32_t connectionId, const uint8_t* bytes, uint32_t count);
    void OnPeerConnected(uint32_t connectionId);
    void OnPeerDisconnected(uint32_t connectionId);

protected:
    // Both flags start false; a subclass that wants traces switches them on. Peers take the
    // flags as they stand when they are made.
    void SetTraceEnabled(bool enabled) { traceEnabled_ = enabled; }
    void SetTraceHexDump(bool enabled) { traceHexDump_ = enabled; }

private:
    friend class JexCommonPeerSocket;
    // Shuts one connection down (a peer whose unread bytes passed the cap).
    void ClosePeer(uint32_t connectionId);

    std::unique_ptr<JexServerSocket> raw_;
    mutable std::mutex budgetMutex_;
    std::shared_ptr<SocketReceiveBudget> receiveBudget_; // guarded by budgetMutex_
    std::atomic<bool> closing_{false}; // Close is dropping the connections
    std::atomic<bool> traceEnabled_{false};
    std::atomic<bool> traceHexDump_{false};
    JexCriticalSection lock_;
    std::map<uint32_t, std::unique_ptr<JexCommonPeerSocket>> peers_;
    bool peerThreadFailed_ = false; // guarded by lock_: a peer without a thread is warned of once
};
