/*
 * Test subclasses of the buffered server, peer and single sockets, wired to each other through
 * shared logs. TestServer::CreatePeer picks the peer class from its PeerKind, records each id in
 * `created` and can send a greeting first. Each peer keeps the TestServer pointer it was made
 * with: its destructor calls Shutdown and then adds its id to the server's `deleted`, and
 * OnPeerClosed adds to `closed`, so the server must outlive its peers. CollectingPeer checks the
 * server's atomic `reading` flag and fills its mutex-guarded string, while TestClient does the
 * same with a flag and buffer of its own.
 */
#pragma once
// Subclasses of the buffered socket classes for the tests: a server that records its calls, a
// peer that never reads, a peer that echoes 4-byte pieces, a peer that collects 4-byte pieces
// while the server lets it, and a client that collects 4-byte pieces while it may.
#include "transport/JexCommonPeerSocket.h"
#include "transport/JexCommonServerSocket.h"
#include "transport/JexCommonSingleSocket.h"

#include "tests/support/NoNewThreads.h"
#include "tests/transport/SocketTestSupport.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace sockettest {

// Declared ahead because each peer holds a TestServer pointer, while the peers' constructors,
// destructors and CollectingPeer::Execute are defined only after TestServer is complete.
class TestServer;

// Reads nothing: its reader only waits to be stopped.
class IdlePeer : public JexCommonPeerSocket {
public:
    IdlePeer(TestServer* owner, uint32_t id);
    ~IdlePeer() override;
    using JexCommonPeerSocket::GetDataArrivedEvent;
    using JexCommonPeerSocket::GetReceiveTick;

protected:
    // It never calls Read, so whatever arrives stays in the socket's buffers; polling Terminated
    // every millisecond keeps the time to stop it short.
    void Execute() override {
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    TestServer* server_;
};

// Echoes every whole 4-byte piece it receives.
class EchoPeer : public JexCommonPeerSocket {
public:
    EchoPeer(TestServer* owner, uint32_t id);
    ~EchoPeer() override;

protected:
    void Execute() override {
        while (!Terminated()) {
            // The 10 ms time-out makes the loop check Terminated again even when no data comes;
            // the inner loop then sends back each piece until a Read returns something other than
            // 4.
            GetDataArrivedEvent().Wait(10);
            uint8_t piece[4];
            while (Read(piece, 4) == 4) Send(piece, 4);
        }
    }

private:
    TestServer* server_;
};

// Collects every whole 4-byte piece it receives into its server, while the server's reading
// flag is set.
class CollectingPeer : public JexCommonPeerSocket {
public:
    CollectingPeer(TestServer* owner, uint32_t id);
    ~CollectingPeer() override;

protected:
    void Execute() override;

private:
    TestServer* server_;
};

class TestServer : public JexCommonServerSocket {
public:
    // Threadless: an echoing peer made while no thread can be made.
    enum class PeerKind { None, Idle, Echo, Collect, Threadless };

    // An empty greeting means no peer sends anything before the client does.
    explicit TestServer(PeerKind kind = PeerKind::Echo, std::string greeting = "") : kind_(kind), greeting_(std::move(greeting)) {}
    // Close runs here, while the object is still a TestServer and before its members are
    // destroyed, so the overridden callbacks and the EventLogs they write to are still in place
    // during it.
    ~TestServer() override { Close(); }

    void WriteLog(const std::string& line) override { log.Add(line); }
    // The id is recorded even for PeerKind::None, which makes no peer and returns null; a greeting
    // goes to Send before the peer is returned, so it comes before any echo.
    JexCommonPeerSocket* CreatePeer(uint32_t id) override {
        created.Add(std::to_string(id));
        JexCommonPeerSocket* peer = nullptr;
        if (kind_ == PeerKind::Idle) peer = new IdlePeer(this, id);
        if (kind_ == PeerKind::Echo) peer = new EchoPeer(this, id);
        // release() gives up the unique_ptr's ownership, so this peer is handed back as a raw
        // pointer just like those made with new.
        if (kind_ == PeerKind::Threadless) peer = testsupport::MadeWithoutThreads<EchoPeer>(this, id).release();
        if (kind_ == PeerKind::Collect) peer = new CollectingPeer(this, id);
        if (peer != nullptr && !greeting_.empty())
            peer->Send(reinterpret_cast<const uint8_t*>(greeting_.data()), static_cast<uint32_t>(greeting_.size()));
        return peer;
    }
    void OnPeerClosed(uint32_t id) override { closed.Add(std::to_string(id)); }

    using JexCommonServerSocket::SetTraceEnabled;
    using JexCommonServerSocket::SetTraceHexDump;

    // Port 0 lets the system pick one; GetLocalPort is polled up to 10000 times at 1 ms (about 10
    // s), and 0 comes back if no port was ever reported.
    uint16_t OpenOnEphemeralPort() {
        SetPort(0);
        Open();
        for (int i = 0; i < 10000 && GetLocalPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return GetLocalPort();
    }

    // Appends exactly 4 bytes, so the piece needs no terminating zero.
    void AddCollected(const char* piece) {
        std::lock_guard<std::mutex> guard(collectedMutex_);
        collected_.append(piece, 4);
    }
    std::string Collected() const {
        std::lock_guard<std::mutex> guard(collectedMutex_);
        return collected_;
    }

    EventLog log;
    EventLog created;
    EventLog closed;
    EventLog deleted;
    // Whether collecting peers read.
    std::atomic<bool> reading{true};

private:
    PeerKind kind_;
    std::string greeting_;
    mutable std::mutex collectedMutex_;
    std::string collected_;
};

// Start is called in the most derived constructor, after server_ is set, so the thread starts on a
// complete object.
inline IdlePeer::IdlePeer(TestServer* owner, uint32_t id) : JexCommonPeerSocket(owner, id), server_(owner) { Start(); }
inline IdlePeer::~IdlePeer() {
    // Shutdown comes before the id is added to deleted, so an entry there stands for a peer
    // already shut down.
    Shutdown();
    server_->deleted.Add(std::to_string(GetConnectionId()));
}
inline EchoPeer::EchoPeer(TestServer* owner, uint32_t id) : JexCommonPeerSocket(owner, id), server_(owner) { Start(); }
inline EchoPeer::~EchoPeer() {
    Shutdown();
    server_->deleted.Add(std::to_string(GetConnectionId()));
}
inline CollectingPeer::CollectingPeer(TestServer* owner, uint32_t id) : JexCommonPeerSocket(owner, id), server_(owner) {
    Start();
}
inline CollectingPeer::~CollectingPeer() {
    Shutdown();
    server_->deleted.Add(std::to_string(GetConnectionId()));
}
inline void CollectingPeer::Execute() {
    while (!Terminated()) {
        GetDataArrivedEvent().Wait(10);
        char piece[4];
        while (server_->reading && Read(piece, 4) == 4) server_->AddCollected(piece);
    }
}

// Collects 4-byte pieces (or, while reading is off, takes nothing).
class TestClient : public JexCommonSingleSocket {
public:
    explicit TestClient(bool reading = true) : reading_(reading) { Start(); }
    // Setting the event wakes the reader at once instead of after the 10 ms wait.
    void SetReading(bool reading) {
        reading_ = reading;
        GetDataArrivedEvent().Set();
    }
    ~TestClient() override { Shutdown(); }

    void WriteLog(const std::string& line) override { log.Add(line); }

    using JexCommonSingleSocket::GetConnectionCount;
    using JexCommonSingleSocket::GetDataArrivedEvent;
    using JexCommonSingleSocket::GetReceiveTick;
    using JexCommonSingleSocket::SetTraceEnabled;
    using JexCommonSingleSocket::SetTraceHexDump;

    void Connect(uint16_t port) {
        SetClientMode(true);
        SetHost("127.0.0.1");
        SetPort(port);
        Open();
    }
    void SendText(const std::string& text) {
        Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    }
    std::string Received() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

    EventLog log;

protected:
    void Execute() override {
        while (!Terminated()) {
            GetDataArrivedEvent().Wait(10);
            // While reading is off nothing is read, so received data stays in the socket's
            // buffers.
            if (!reading_) continue;
            char piece[4];
            while (Read(piece, 4) == 4) {
                // The lock is held for one piece at a time, so Received can take it between
                // pieces.
                std::lock_guard<std::mutex> guard(mutex_);
                received_.append(piece, 4);
            }
        }
    }

private:
    std::atomic<bool> reading_;
    mutable std::mutex mutex_;
    std::string received_;
};

} // namespace sockettest
