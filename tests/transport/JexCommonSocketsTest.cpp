// test-labels: tsan
#include "tests/support/TestSupport.h"
#include "tests/transport/BufferedSocketTestClasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using sockettest::Plain;
using sockettest::TestClient;
using sockettest::TestServer;
using testsupport::WaitUntil;

namespace {

// Orders ids by their numeric value, so "10" follows "9"; plain string order would put it first.
std::vector<std::string> Sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); });
    return ids;
}

TEST(JexCommonSocketsTest, AClientAndAnEchoingPeerExchangeWholePiecesBothWays) {
    TestServer server(TestServer::PeerKind::Echo, "HELO");
    const uint16_t port = server.OpenOnEphemeralPort();
    // A port of 0 means the server could not open.
    ASSERT_NE(port, 0);
    TestClient client;
    client.Connect(port);
    // The peer's first message, sent from CreatePeer, comes first.
    ASSERT_TRUE(WaitUntil([&] { return client.Received() == "HELO"; }));
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));

    // Pieces cut across sends are put together by the exact-amount reads on both sides.
    std::string expected = "HELO";
    // Sixteen bytes are cut at uneven points; the echo must come back as one stream equal to their
    // concatenation after the greeting.
    for (const char* part : {"ab", "cdef", "g", "h12345", "678"}) {
        client.SendText(part);
        expected += part;
    }
    ASSERT_TRUE(WaitUntil([&] { return client.Received() == expected; }));

    const std::string big = sockettest::Pattern(1 << 20);
    client.SendText(big);
    expected += big;
    // Waits on the size alone, then compares the whole 1 MiB content once.
    ASSERT_TRUE(WaitUntil([&] { return client.Received().size() == expected.size(); }));
    EXPECT_TRUE(client.Received() == expected);
}

// Chunks normally go straight into the receive stream; with traces on, each still passes the
// trace, so the traced counts add up to every byte that came, on both sides.
TEST(JexCommonSocketsTest, WithTracesOnEveryReceivedChunkIsTraced) {
    // Both ends trace with the hex dump off, so every traced chunk adds only its count line.
    TestServer server(TestServer::PeerKind::Echo);
    server.SetTraceEnabled(true);
    const uint16_t port = server.OpenOnEphemeralPort();
    ASSERT_NE(port, 0);
    TestClient client;
    client.SetTraceEnabled(true);
    client.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    const std::string big = sockettest::Pattern(256 * 1024);
    client.SendText(big);
    ASSERT_TRUE(WaitUntil([&] { return client.Received().size() == big.size(); }));
    EXPECT_TRUE(client.Received() == big);

    // Sums the counts after the marker, skipping any line with a second '[' after the first
    // character. For example, "[3] Recv Binary: 100" adds 100, while "[3] [3] Recv Binary: 100" is
    // the repeated line and is skipped, so each chunk is counted once. Client lines have no
    // brackets at all.
    auto tracedBytes = [](const std::vector<std::string>& lines, const std::string& marker) {
        size_t total = 0;
        for (const std::string& line : lines) {
            const size_t at = line.find(marker);
            if (at != std::string::npos && line.find('[', 1) == std::string::npos)
                total += std::stoul(line.substr(at + marker.size()));
        }
        return total;
    };
    EXPECT_EQ(tracedBytes(server.log.Lines(), "] Recv Binary: "), big.size());
    EXPECT_EQ(tracedBytes(client.log.Lines(), "Recv Binary: "), big.size());
}

TEST(JexCommonSocketsTest, AClientStartsEachConnectionWithoutTheBytesLeftUnreadFromTheLastOne) {
    Plain listener;
    const uint16_t port = listener.Listen();
    ASSERT_NE(port, 0);
    TestClient client;
    client.Connect(port);
    // Each connection brings three bytes, one short of the piece the client reads; kept, the
    // first three would make a piece with the first byte of the next connection.
    for (uint64_t connection = 1; connection <= 2; ++connection) {
        // Scales the accept timeout by TimingSlack for slow builds.
        Plain accepted = listener.Accept(10000 * static_cast<int>(testsupport::TimingSlack()));
        ASSERT_TRUE(accepted.SendText("ABC"));
        // Waiting for exactly 3 available bytes on the second connection shows that the first
        // connection's 3 were emptied, not added to make 6.
        ASSERT_TRUE(WaitUntil([&] { return client.GetConnectionCount() == connection && client.GetAvailableSize() == 3; }));
    }
    // No four-byte piece was ever complete, so nothing was handed on as received.
    EXPECT_EQ(client.Received(), "");
}

TEST(JexCommonSocketsTest, CloseDropsEveryPeerInAscendingIdOrderAndNothingFollows) {
    TestServer server(TestServer::PeerKind::Idle);
    const uint16_t port = server.OpenOnEphemeralPort();
    Plain clients[3];
    for (Plain& client : clients) ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return server.created.Size() == 3; }));
    // Each connection has unread data pending while the server closes.
    for (Plain& client : clients) ASSERT_TRUE(client.SendText("busy"));

    // Close returns only once every peer is closed and deleted, both in ascending numeric id
    // order.
    server.Close();
    const std::vector<std::string> ids = Sorted(server.created.Lines());
    EXPECT_EQ(server.closed.Lines(), ids);
    EXPECT_EQ(server.deleted.Lines(), ids);
    for (Plain& client : clients) EXPECT_TRUE(client.WaitClosed(5000));
    // After a pause, the counts are unchanged: no connection is made or closed after Close has
    // returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.closed.Size(), 3u);
    EXPECT_EQ(server.created.Size(), 3u);
}

TEST(JexCommonSocketsTest, AConnectionLeftWithoutAPeerStaysOpenUntilItsClientGoes) {
    TestServer server(TestServer::PeerKind::None);
    const uint16_t port = server.OpenOnEphemeralPort();
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return server.created.Size() == 1; }));
    ASSERT_TRUE(client.SendText("dropped"));
    // The server keeps the peerless connection open; the 200 ms wait times out.
    EXPECT_FALSE(client.WaitClosed(200));
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return server.closed.Size() == 1; }));
    EXPECT_EQ(server.closed.Lines(), server.created.Lines());
    // The close is reported only after the client leaves, and with no peer there is nothing to
    // delete.
    EXPECT_TRUE(server.deleted.Lines().empty());
}

// A peer whose reader thread could not be made would never serve its connection: the connection
// is closed (the far end connects again) and warned of once, and the next peer made is served.
TEST(JexCommonSocketsTest, AConnectionWhosePeerGotNoThreadIsClosedAndWarnedOfOnce) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    // With the Threadless kind, no peer gets a reader thread, so the server closes each connection
    // itself.
    TestServer server(TestServer::PeerKind::Threadless);
    const uint16_t port = server.OpenOnEphemeralPort();
    Plain first, second;
    ASSERT_TRUE(first.Connect(port));
    EXPECT_TRUE(first.WaitClosed(5000)) << "the connection stayed open without anyone to serve it";
    ASSERT_TRUE(second.Connect(port));
    EXPECT_TRUE(second.WaitClosed(5000));
    ASSERT_TRUE(WaitUntil([&] { return server.closed.Size() == 2; }));
    // Each peer made was closed; which close is told first is the threads' matter.
    EXPECT_EQ(Sorted(server.closed.Lines()), Sorted(server.created.Lines()));
    ASSERT_TRUE(WaitUntil([&] { return server.deleted.Size() == 2; }));
    // Two connections failed the same way, yet the warning appears once.
    EXPECT_EQ(server.log.Lines(),
              std::vector<std::string>{"Warning! A connection on port " + std::to_string(port) +
                                       " could not be served (no thread could be made for it); it is closed."});
}

TEST(JexCommonSocketsTest, APeerIsDeletedWhenItsClientGoesAndTheServerCanBeDestroyedWithLiveConnections) {
    // Held in a unique_ptr so that the server can be destroyed midway while a connection is still
    // live.
    auto server = std::make_unique<TestServer>(TestServer::PeerKind::Echo);
    const uint16_t port = server->OpenOnEphemeralPort();
    Plain leaving, staying;
    ASSERT_TRUE(leaving.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return server->created.Size() == 1; }));
    ASSERT_TRUE(staying.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return server->created.Size() == 2; }));
    leaving.Close();
    ASSERT_TRUE(WaitUntil([&] { return server->deleted.Size() == 1; }));
    // The first client to connect is the one that left, so its id is the one deleted.
    EXPECT_EQ(server->deleted.Lines()[0], server->created.Lines()[0]);

    ASSERT_TRUE(staying.SendText("ping"));
    EXPECT_EQ(staying.Receive(4, 5000), "ping");
    // Destroying the server with a live echo connection closes that connection from the server's
    // side.
    server.reset();
    EXPECT_TRUE(staying.WaitClosed(5000));
}

TEST(JexCommonSocketsTest, ManyClientsComingAndGoingWhileTheServerCloses) {
    TestServer server(TestServer::PeerKind::Echo);
    const uint16_t port = server.OpenOnEphemeralPort();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread connects, sends, and waits at most 50 ms for the echo, ignoring failures, so
        // connections keep starting and ending while Close runs.
        threads.emplace_back([&] {
            while (!stop) {
                Plain client;
                if (!client.Connect(port)) continue;
                client.SendText("abcd");
                client.Receive(4, 50);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Close();
    // The count is taken right after Close; the later check that it is still the same shows that
    // no new connection was made or closed once Close returned, even though the clients kept
    // trying.
    const size_t closed = server.closed.Size();
    EXPECT_EQ(closed, server.created.Size());
    EXPECT_EQ(server.deleted.Size(), server.created.Size());
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(server.closed.Size(), closed);
}

} // namespace
