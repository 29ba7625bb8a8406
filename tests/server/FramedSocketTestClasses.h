/*
 * Test link sockets built on OstrelFramedSocket: a client and a listening server whose peers pass
 * each received message to a shared MessageLog, guarded by a mutex since a reader thread adds
 * while the test reads. The server keeps its peers in an id map updated from CreatePeer and
 * OnPeerClosed, and the test reaches the single peer through it.
 */
#pragma once
// Link sockets for the tests: a client and a listening socket whose peers record every message
// they receive. The real link classes add the port table on top of the same base.
#include "common/JexXmlItem.h"
#include "server/OstrelFramedSocket.h"
#include "server/OstrelPortSetRequest.h"
#include "tests/transport/SocketTestSupport.h"
#include "transport/JexCommonPeerSocket.h"
#include "transport/JexCommonServerSocket.h"
#include "transport/JexCommonSingleSocket.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

// Messages received on some reader thread, read by the test's.
class MessageLog {
public:
    void Add(const JexXmlItem& message) {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back(message);
    }
    size_t Size() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_.size();
    }
    // Returns a copy, so callers can walk it while the reader thread keeps adding.
    std::vector<JexXmlItem> Messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    // The values of every "PortSetRequest", in the order received.
    std::vector<OstrelPortValues> Values() const {
        std::vector<OstrelPortValues> values;
        // Every message is read as a PortSetRequest, whatever its name.
        for (JexXmlItem message : Messages()) values.push_back(OstrelPortSetRequest::Read(message));
        return values;
    }

private:
    mutable std::mutex mutex_;
    std::vector<JexXmlItem> messages_;
};

class FramedClient : public OstrelFramedSocket<JexCommonSingleSocket> {
public:
    FramedClient() { Start(); }
    // Shutdown runs in this destructor, before the member logs that HandleMessage and WriteLog
    // write to are destroyed.
    ~FramedClient() override { Shutdown(); }

    void Connect(uint16_t port) {
        SetClientMode(true);
        SetHost("127.0.0.1");
        SetPort(port);
        Open();
    }
    void WriteLog(const std::string& line) override { log.Add(line); }

    MessageLog received;
    sockettest::EventLog log;

protected:
    void HandleMessage(JexXmlItem& message) override { received.Add(message); }
};

class FramedServer;

class FramedPeer : public OstrelFramedSocket<JexCommonPeerSocket> {
public:
    FramedPeer(JexCommonServerSocket* owner, uint32_t id, MessageLog& received)
        : OstrelFramedSocket(owner, id), received_(received) {
        Start();
    }
    ~FramedPeer() override { Shutdown(); }
    using OstrelFramedSocket::GetReceiveTick;

protected:
    void HandleMessage(JexXmlItem& message) override { received_.Add(message); }

private:
    MessageLog& received_;
};

class FramedServer : public JexCommonServerSocket {
public:
    ~FramedServer() override { Close(); }

    uint16_t OpenOnEphemeralPort() {
        SetPort(0);
        Open();
        // Port 0 lets the system choose; this polls about 10 s in 1 ms steps for the bound port,
        // returning 0 if none appears.
        for (int i = 0; i < 10000 && GetLocalPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return GetLocalPort();
    }
    void WriteLog(const std::string&) override {}
    JexCommonPeerSocket* CreatePeer(uint32_t id) override {
        // Registered under the lock that PeerCount, PostToAll and the only-peer accessors also
        // take.
        auto* peer = new FramedPeer(this, id, received);
        std::lock_guard<std::mutex> guard(mutex_);
        peers_[id] = peer;
        return peer;
    }
    void OnPeerClosed(uint32_t id) override {
        std::lock_guard<std::mutex> guard(mutex_);
        peers_.erase(id);
        ++closed_;
    }

    size_t PeerCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return peers_.size();
    }
    int ClosedCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return closed_;
    }
    void PostToAll(const JexXmlItem& message) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Posting under the lock keeps OnPeerClosed from removing a peer during the loop.
        for (auto& [id, peer] : peers_) peer->PostMessage(message);
    }
    // Unread bytes of the only peer (0 without one).
    uint32_t Unread() const {
        std::lock_guard<std::mutex> guard(mutex_);
        // With several peers this reads the one with the lowest id, the map's first.
        return peers_.empty() ? 0 : peers_.begin()->second->GetAvailableSize();
    }

    // Tick count of the only peer's last received bytes (0 without one).
    uint64_t LastReceiveTick() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return peers_.empty() ? 0 : peers_.begin()->second->GetReceiveTick();
    }

    MessageLog received;

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, FramedPeer*> peers_;
    int closed_ = 0;
};

} // namespace linktest
