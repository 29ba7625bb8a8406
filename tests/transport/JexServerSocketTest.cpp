// test-labels: tsan
#include "transport/JexServerSocket.h"

#include "tests/transport/SocketTestSupport.h"
#include "tests/support/NoDescriptorsLeft.h"
#include "tests/support/NoNewThreads.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using sockettest::Clock;
using sockettest::MillisecondsSince;
using sockettest::Plain;
using testsupport::WaitUntil;

namespace {

// Records the server's events; optionally greets every new connection from its connected event.
class Recorder {
public:
    explicit Recorder(JexServerSocket& server, std::string greeting = "") : server_(server), greeting_(std::move(greeting)) {
        server.ConnectedEvent.SetHandler(this, &Recorder::OnConnected);
        server.DisconnectedEvent.SetHandler(this, &Recorder::OnDisconnected);
        server.DataReadEvent.SetHandler(this, &Recorder::OnData);
        server.LogEvent.SetHandler(this, &Recorder::OnLog);
    }
    // No event may reach the recorder once it is gone.
    ~Recorder() { server_.Close(); }

    void OnConnected(uint32_t id) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events_.push_back("connected " + std::to_string(id));
            ids_.push_back(id);
        }
        if (!greeting_.empty())
            server_.SendToPeer(id, reinterpret_cast<const uint8_t*>(greeting_.data()), static_cast<uint32_t>(greeting_.size()));
    }
    void OnDisconnected(uint32_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back("disconnected " + std::to_string(id));
    }
    void OnData(uint32_t id, const uint8_t* bytes, uint32_t count) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back("data " + std::to_string(id));
        data_[id].append(reinterpret_cast<const char*>(bytes), count);
    }
    void OnLog(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        logLines_.push_back(line);
    }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    std::vector<uint32_t> Ids() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return ids_;
    }
    std::string Data(uint32_t id) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = data_.find(id);
        return it == data_.end() ? std::string() : it->second;
    }
    std::vector<std::string> LogLines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return logLines_;
    }
    size_t Count(const std::string& prefix) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

private:
    JexServerSocket& server_;
    std::string greeting_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<uint32_t> ids_;
    std::map<uint32_t, std::string> data_;
    std::vector<std::string> logLines_;
};

uint16_t OpenOnEphemeralPort(JexServerSocket& server) {
    server.SetPort(0);
    server.Open();
    EXPECT_TRUE(WaitUntil([&] { return server.GetLocalPort() != 0; }));
    return server.GetLocalPort();
}

void SendText(JexServerSocket& server, uint32_t id, const std::string& text) {
    server.SendToPeer(id, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

TEST(JexServerSocketTest, ConnectionsComeAndGoAndCloseReportsTheRestOnceInAscendingOrder) {
    JexServerSocket server;
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);

    Plain clients[3];
    for (Plain& client : clients) ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Ids().size() == 3; }));
    const std::vector<uint32_t> ids = recorder.Ids();
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 3u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);

    // Data is reported with its connection's id; sends reach the right connection.
    ASSERT_TRUE(clients[0].SendText("from zero"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Data(ids[0]) == "from zero"; }));
    SendText(server, ids[2], "to two");
    EXPECT_EQ(clients[2].Receive(6, 5000), "to two");

    // One client goes: exactly one disconnected event, with its id.
    clients[1].Close();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count("disconnected") == 1; }));
    EXPECT_EQ(recorder.Events().back(), "disconnected " + std::to_string(ids[1]));

    server.Close();
    std::vector<std::string> events = recorder.Events();
    std::vector<uint32_t> remaining = {ids[0], ids[2]};
    std::sort(remaining.begin(), remaining.end());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "disconnected " + std::to_string(remaining[0]));
    EXPECT_EQ(events[events.size() - 1], "disconnected " + std::to_string(remaining[1]));
    EXPECT_EQ(recorder.Count("disconnected"), 3u);

    // Nothing after Close: the clients see the end, their bytes and closes raise no event.
    EXPECT_TRUE(clients[0].WaitClosed(5000));
    clients[2].SendText("late");
    clients[2].Close();
    SendText(server, ids[0], "dropped");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.Events(), events);
    // The port is no longer listened on.
    Plain late;
    EXPECT_FALSE(late.Connect(port));
}

// A peer whose end vanished without a word leaves an idle connection that nothing ends: the
// server asks after it once the keep-alive time has passed and drops it, so it does not hold
// one of the port's connections for good.
TEST(JexServerSocketTest, APeerThatVanishedWithoutAWordIsDropped) {
    const sockettest::QuickKeepAlive quick;
    JexServerSocket server;
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count("connected") == 1; }));
    if (!client.VanishSilently()) GTEST_SKIP() << "closing a socket without a word needs CAP_NET_ADMIN";
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count("disconnected") == 1; }, std::chrono::seconds(15)));
}

TEST(JexServerSocketTest, CloseAndDestructionDoNotWaitForTheBlockedAccept) {
    auto server = std::make_unique<JexServerSocket>();
    OpenOnEphemeralPort(*server);
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the accept thread waits
    auto start = Clock::now();
    server->Close();
    EXPECT_LT(MillisecondsSince(start), 200 * testsupport::TimingSlack());

    server->Open();
    ASSERT_TRUE(WaitUntil([&] { return server->GetLocalPort() != 0; }));
    start = Clock::now();
    server.reset();
    EXPECT_LT(MillisecondsSince(start), 1000 * testsupport::TimingSlack());
}

TEST(JexServerSocketTest, DestroyingAnIdleListeningSocketWaitsOutNoTime) {
    // Listening alone, and with one quiet connection: no thread waits out a time of its own.
    for (const bool withConnection : {false, true}) {
        SCOPED_TRACE(withConnection ? "one quiet connection" : "listening");
        std::unique_ptr<JexServerSocket> server;
        Plain client;
        const double shortest = testsupport::ShortestMs(
            3,
            [&] {
                server = std::make_unique<JexServerSocket>();
                const uint16_t port = OpenOnEphemeralPort(*server);
                if (withConnection) {
                    ASSERT_TRUE(client.Connect(port));
                    ASSERT_TRUE(client.SendText("x")); // taken in by the receive thread
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // every thread is waiting
            },
            [&] { server.reset(); });
        EXPECT_LT(shortest, testsupport::kIdleTeardownMs);
        if (withConnection) {
            EXPECT_TRUE(client.WaitClosed(5000));
        }
    }
}

TEST(JexServerSocketTest, AConnectedHandlerMaySendTheFirstMessageBeforeAnyDataEvent) {
    JexServerSocket server;
    Recorder recorder(server, "hello");
    const uint16_t port = OpenOnEphemeralPort(server);
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.SendText("x"));
    EXPECT_EQ(client.Receive(5, 5000), "hello");
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count("data") == 1; }));
    const std::vector<std::string> events = recorder.Events();
    EXPECT_EQ(events[0].rfind("connected ", 0), 0u);
    EXPECT_EQ(events[1].rfind("data ", 0), 0u);
}

TEST(JexServerSocketTest, SendingToAConnectionThatWasResetDoesNotEndTheProcess) {
    JexServerSocket server;
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Ids().size() == 1; }));
    const uint32_t id = recorder.Ids()[0];
    client.Reset();
    // A broken pipe here would end the test program with SIGPIPE.
    const std::string block(65536, 'z');
    for (int i = 0; i < 50; ++i) SendText(server, id, block);
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count("disconnected") == 1; }));
}

TEST(JexServerSocketTest, AConnectionClosedBeforeItsReceiveThreadStartsIsStillReportedGone) {
    JexServerSocket server;
    Recorder recorder(server);
    // The connected event comes before the connection's receive thread starts.
    struct Closer {
        JexServerSocket& server;
        Recorder& recorder;
        void OnConnected(uint32_t id) {
            recorder.OnConnected(id);
            server.ClosePeer(id);
        }
    } closer{server, recorder};
    server.ConnectedEvent.SetHandler(&closer, &Closer::OnConnected);
    const uint16_t port = OpenOnEphemeralPort(server);
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count("disconnected") == 1; }));
    EXPECT_EQ(recorder.Events().size(), 2u);
}

TEST(JexServerSocketTest, AConnectionThatStopsReadingDelaysNoOtherAndIsDroppedAfterTheSendTimeOut) {
    JexServerSocket server;
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);
    Plain stalled, lively;
    ASSERT_TRUE(stalled.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Ids().size() == 1; }));
    ASSERT_TRUE(lively.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Ids().size() == 2; }));
    const uint32_t stalledId = recorder.Ids()[0];
    const uint32_t livelyId = recorder.Ids()[1];

    // Far more than the socket buffers of both ends hold: this send blocks.
    std::atomic<bool> blockedSendDone{false};
    std::atomic<long long> blockedSendMs{0};
    std::thread blocked([&] {
        const std::string flood(32 * 1024 * 1024, 'f');
        const auto start = Clock::now();
        SendText(server, stalledId, flood);
        blockedSendMs = MillisecondsSince(start);
        blockedSendDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(blockedSendDone);

    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) SendText(server, livelyId, "ping");
    std::string pings;
    for (int i = 0; i < 10; ++i) pings += "ping";
    EXPECT_EQ(lively.Receive(40, 5000), pings);
    // Slower machines get more time, but always well short of the time the stalled send blocks.
    const long notDelayedMs = testsupport::kUnderSanitizer ? JexPeerSocket::kSendTimeoutMs * 4 / 5
                                                           : JexPeerSocket::kSendTimeoutMs / 2;
    EXPECT_LT(MillisecondsSince(start), notDelayedMs);

    blocked.join();
    EXPECT_GE(blockedSendMs, JexPeerSocket::kSendTimeoutMs - 100);
    EXPECT_LT(blockedSendMs, JexPeerSocket::kSendTimeoutMs + 10000);
    // The stalled connection, cut off in mid-message, is dropped.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count("disconnected") == 1; }));
    EXPECT_EQ(recorder.Events().back(), "disconnected " + std::to_string(stalledId));
}

TEST(JexServerSocketTest, APortInUseIsWarnedOfOnceAndListenedOnWithinASecondOfBeingFree) {
    JexServerSocket server;
    Recorder recorder(server);
    sockettest::ExpectATakenPortWarnedOfOnceAndListenedOnOnceFree(
        [&](uint16_t port) {
            server.SetPort(port);
            server.Open();
        },
        [&] { return recorder.LogLines(); }, [&] { return server.GetLocalPort(); });
    // SetPort while opened changes nothing.
    const uint16_t port = server.GetLocalPort();
    server.SetPort(port + 1);
    Plain client;
    EXPECT_TRUE(client.Connect(port));
}

// A connection that cannot be accepted (no descriptor left) waits unserved: the first failure of
// the run is logged, and the connection is taken as soon as a descriptor is free again.
TEST(JexServerSocketTest, AConnectionThatCannotBeAcceptedIsLoggedOnceAndTakenOnceItCanBe) {
#if defined(__SANITIZE_ADDRESS__)
    // The build with UBSan: its type checks of the handlers' calls need descriptors of their own.
    GTEST_SKIP() << "the undefined-behaviour checks cannot run without descriptors";
#endif
    JexServerSocket server;
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);

    testsupport::NoDescriptorsLeft noneLeft(64);
    ASSERT_TRUE(noneLeft.InForce());
    // The client takes the last descriptor; the server's accept finds none.
    noneLeft.FreeOne();
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    const std::string warning =
        "Warning! A connection on port " + std::to_string(port) + " could not be accepted (Too many open files); trying again.";
    EXPECT_TRUE(WaitUntil([&] { return !recorder.LogLines().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // about ten more failed accepts
    EXPECT_EQ(recorder.LogLines(), std::vector<std::string>{warning});
    EXPECT_EQ(recorder.Count("connected"), 0u);

    noneLeft.Free();
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count("connected") == 1; }));
    EXPECT_EQ(recorder.LogLines().size(), 1u);
}

// Only its thread listens: a listening socket whose thread could not be made does not open, and
// says why, instead of never listening without a word.
TEST(JexServerSocketTest, WithoutItsThreadASocketDoesNotOpenAndSaysWhy) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    auto server = testsupport::MadeWithoutThreads<JexServerSocket>();
    ASSERT_NE(server, nullptr) << "no limit on threads could be put in force";
    ASSERT_EQ(server->GetThreadId(), 0u);
    Recorder recorder(*server);
    const uint16_t port = sockettest::UnusedPort();
    server->SetPort(port);
    server->Open();
    EXPECT_EQ(recorder.LogLines(), std::vector<std::string>{"Warning! Port " + std::to_string(port) +
                                                            " is not listened on (no thread could be made to accept connections)."});
    EXPECT_EQ(server->GetLocalPort(), 0);
}

// A connection for which no receive thread can be made (here: no address space for its stack)
// would never be served nor reported gone: it is closed at once and logged, and once threads can
// be made again the next one is served.
TEST(JexServerSocketTest, AConnectionNoThreadCanBeMadeForIsClosedAndLogged) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    JexServerSocket server;
    server.SetMaxConnections(1);
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);

    Plain starved;
    bool connected = false, closed = false;
    {
        testsupport::NoNewThreads none;
        ASSERT_TRUE(none.InForce());
        connected = starved.Connect(port);
        closed = connected && starved.WaitClosed(5000);
    }
    EXPECT_TRUE(connected);
    EXPECT_TRUE(closed) << "closed at once";
    EXPECT_TRUE(WaitUntil([&] { return !recorder.LogLines().empty(); }));
    EXPECT_EQ(recorder.LogLines(),
              std::vector<std::string>{"Warning! A connection on port " + std::to_string(port) +
                                       " could not be served (no thread could be made for it); it is closed."});
    EXPECT_EQ(recorder.Count("connected"), 0u);

    // It did not take the one place there is.
    Plain served;
    ASSERT_TRUE(served.Connect(port));
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count("connected") == 1; }));
    EXPECT_FALSE(served.WaitClosed(200));
}

// At the limit, a connection is closed at once; the first refusal of a run is logged, and a
// connection taken in again ends the run.
TEST(JexServerSocketTest, ConnectionsBeyondTheLimitAreClosedAtOnceWithOneWarningPerRunOfRefusals) {
    JexServerSocket server;
    server.SetMaxConnections(3);
    Recorder recorder(server);
    const uint16_t port = OpenOnEphemeralPort(server);
    const std::string warning =
        "Warning! Port " + std::to_string(port) + " has 3 connections; further connections are closed.";
    std::vector<Plain> held(3);
    for (Plain& client : held) ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count("connected") == 3; }));

    for (int i = 0; i < 5; ++i) {
        Plain refused;
        ASSERT_TRUE(refused.Connect(port));
        EXPECT_TRUE(refused.WaitClosed(2000)) << i;
    }
    EXPECT_EQ(recorder.Count("connected"), 3u);
    EXPECT_EQ(recorder.LogLines(), std::vector<std::string>{warning});
    for (Plain& client : held) EXPECT_FALSE(client.WaitClosed(50));

    // One goes: the next connection is taken in, and the next refusal starts a new run.
    held[0].Close();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count("disconnected") == 1; }));
    Plain again;
    ASSERT_TRUE(again.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count("connected") == 4; }));
    Plain late;
    ASSERT_TRUE(late.Connect(port));
    EXPECT_TRUE(late.WaitClosed(2000));
    EXPECT_TRUE(WaitUntil([&] { return recorder.LogLines().size() == 2; }));
    EXPECT_EQ(recorder.LogLines(), (std::vector<std::string>{warning, warning}));
}

// A receive loop that fails unexpectedly ends its connection as the peer's end would, after one
// warning.
class FailingPeer : public JexPeerSocket {
public:
    using JexPeerSocket::JexPeerSocket;

protected:
    bool WaitReadable(int) override { throw std::runtime_error("receive loop broken"); }
};

class PeerEvents {
public:
    void OnLog(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }
    void OnClosed(JexPeerSocket*) { closed_ = true; }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    bool Closed() const { return closed_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> closed_{false};
};

TEST(JexServerSocketTest, AReceiveLoopThatFailsIsLoggedOnceAndItsConnectionCloses) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Plain other(ends[1]);
    auto peer = std::make_shared<FailingPeer>(platform::TcpSocket(ends[0]));
    PeerEvents events;
    peer->LogEvent.SetHandler(&events, &PeerEvents::OnLog);
    peer->ClosedEvent.SetHandler(&events, &PeerEvents::OnClosed);
    peer->Start();
    ASSERT_TRUE(WaitUntil([&] { return events.Closed(); }));
    EXPECT_EQ(events.Lines(), std::vector<std::string>{"Warning! Connection " + std::to_string(peer->GetConnectionId()) +
                                                        " failed (receive loop broken); connection closed."});
    EXPECT_TRUE(other.WaitClosed(2000));
    EXPECT_FALSE(peer->IsConnected());
}

} // namespace
