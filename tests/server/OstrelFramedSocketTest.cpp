// test-labels: tsan
// Frames over real loopback connections, through the buffered socket classes: both ends of the
// link, several frames in one read, a frame in pieces, a large frame, and the recovery of a
// connection whose position in the stream was lost.
#include "common/JexXmlItem.h"
#include "tests/server/FramedSocketTestClasses.h"
#include "tests/server/LinkFrameTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/NoNewThreads.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using linktest::Bytes;
using linktest::FramedClient;
using linktest::FramedServer;
using sockettest::Plain;
using testsupport::TimingSlack;
using testsupport::WaitUntil;

namespace {

Bytes PortFrame(uint32_t port) { return linktest::FrameOf(linktest::PortMessage({{port, port + 1}})); }

bool SendBytes(Plain& socket, const Bytes& bytes) { return socket.SendAll(bytes.data(), bytes.size(), 1000); }

std::vector<OstrelPortValues> PortsReceived(const std::vector<uint32_t>& ports) {
    std::vector<OstrelPortValues> values;
    for (uint32_t port : ports) values.push_back({{port, port + 1}});
    return values;
}

TEST(OstrelFramedSocketTest, AClientAndAPeerExchangeQueuedMessagesInTheOrderPosted) {
    FramedServer server;
    const uint16_t port = server.OpenOnEphemeralPort();
    ASSERT_NE(port, 0);
    FramedClient client;
    client.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && server.PeerCount() == 1; }));

    // Several posting threads: each one's messages arrive in its order.
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) client.PostMessage(linktest::PortMessage({{static_cast<uint32_t>(t), static_cast<uint32_t>(i)}}));
        });
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(WaitUntil([&] { return server.received.Size() == kThreads * kEach; }));
    std::vector<int> next(kThreads, 0);
    for (const OstrelPortValues& values : server.received.Values()) {
        ASSERT_EQ(values.size(), 1u);
        const auto [thread, index] = *values.begin();
        EXPECT_EQ(static_cast<int>(index), next[thread]++);
    }

    server.PostToAll(linktest::PortMessage({{10, 3}, {20, 0}}));
    ASSERT_TRUE(WaitUntil([&] { return client.received.Size() == 1; }));
    EXPECT_EQ(client.received.Values()[0], (OstrelPortValues{{10, 3}, {20, 0}}));
}

// A client whose reader thread could not be made would connect and hold the far end's place
// while nothing it receives is applied, and would queue what it is given for good: it does not
// open, says why, and keeps nothing queued.
TEST(OstrelFramedSocketTest, AClientWithoutItsReaderThreadDoesNotOpenAndQueuesNothing) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    FramedServer server;
    const uint16_t port = server.OpenOnEphemeralPort();
    ASSERT_NE(port, 0);
    auto client = testsupport::MadeWithoutThreads<FramedClient>();
    ASSERT_NE(client, nullptr) << "no limit on threads could be put in force";
    ASSERT_EQ(client->GetThreadId(), 0u);
    client->Connect(port);
    for (int i = 0; i < 100; ++i) client->PostMessage(linktest::PortMessage({{1, static_cast<uint32_t>(i)}}));
    EXPECT_EQ(client->QueuedBytes(), 0u);
    EXPECT_EQ(client->log.Lines(), std::vector<std::string>{"Warning! The connection to 127.0.0.1:" + std::to_string(port) +
                                                            " is not opened (no thread could be made to read it)."});
    EXPECT_FALSE(client->IsConnected());
    client.reset();
    EXPECT_EQ(server.PeerCount(), 0u);
}

TEST(OstrelFramedSocketTest, AFullSetAboveTheBufferSizeTravelsBothWays) {
    FramedServer server;
    const uint16_t port = server.OpenOnEphemeralPort();
    FramedClient client;
    client.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && server.PeerCount() == 1; }));

    OstrelPortValues all;
    for (uint32_t p = 0; p < 100000; ++p) all[p] = (p * 7) & 0xFFFF;
    const JexXmlItem message = linktest::PortMessage(all);
    ASSERT_GT(linktest::FrameOf(message).size(), 0xA0000u);
    client.PostMessage(message);
    server.PostToAll(message);
    ASSERT_TRUE(WaitUntil([&] { return server.received.Size() == 1 && client.received.Size() == 1; },
                          std::chrono::seconds(20 * TimingSlack())));
    EXPECT_TRUE(server.received.Values()[0] == all);
    EXPECT_TRUE(client.received.Values()[0] == all);
}

class OstrelFramedPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const uint16_t port = server.OpenOnEphemeralPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(sender.Connect(port));
        ASSERT_TRUE(WaitUntil([&] { return server.PeerCount() == 1; }));
    }

    FramedServer server;
    Plain sender;
};

TEST_F(OstrelFramedPeerTest, FramesArrivingInOneReadAreAllDispatchedAndBytesAfterAnItemIgnored) {
    const Bytes first = PortFrame(1);
    Bytes padded(first.begin() + 5, first.end());
    padded.insert(padded.end(), {0xFF, 0xFF, 0x00});
    ASSERT_TRUE(SendBytes(sender, linktest::Join({linktest::FrameAround(padded), PortFrame(2), PortFrame(3)})));
    ASSERT_TRUE(WaitUntil([&] { return server.received.Size() == 3; }));
    EXPECT_EQ(server.received.Values(), PortsReceived({1, 2, 3}));
}

TEST_F(OstrelFramedPeerTest, AFrameInPiecesCompletesWithinThreeSecondsOfSilenceAndIsDroppedWithItsConnectionAfterMore) {
    testsupport::FakeTick tick(5000);
    const Bytes frame = PortFrame(4);
    // Pauses of 2999 ms between pieces: the frame completes.
    ASSERT_TRUE(SendBytes(sender, Bytes(frame.begin(), frame.begin() + 20)));
    ASSERT_TRUE(WaitUntil([&] { return server.Unread() == 15; }));
    tick.Advance(2999);
    ASSERT_TRUE(SendBytes(sender, Bytes(frame.begin() + 20, frame.begin() + 40)));
    ASSERT_TRUE(WaitUntil([&] { return server.Unread() == 35; }));
    tick.Advance(2999);
    ASSERT_TRUE(SendBytes(sender, Bytes(frame.begin() + 40, frame.end())));
    ASSERT_TRUE(WaitUntil([&] { return server.received.Size() == 1; }));

    // A pause of 3001 ms: what came is dropped, and the connection with it (the peer's next one
    // brings every value again).
    ASSERT_TRUE(SendBytes(sender, Bytes(frame.begin(), frame.begin() + 20)));
    ASSERT_TRUE(WaitUntil([&] { return server.Unread() == 15; }));
    tick.Advance(3001);
    ASSERT_TRUE(WaitUntil([&] { return server.Unread() == 0; }));
    EXPECT_TRUE(sender.WaitClosed(5000 * TimingSlack()));
    EXPECT_TRUE(WaitUntil([&] { return server.ClosedCount() == 1; }));
    EXPECT_EQ(server.received.Values(), PortsReceived({4}));
}

TEST_F(OstrelFramedPeerTest, APeerThatNeverFindsSilenceAfterAStrayByteDropsItsConnection) {
    testsupport::FakeTick tick(5000);
    // Sends bytes and waits until the peer has taken them in and its reader discarded them.
    auto deliver = [&](const Bytes& bytes) {
        if (!SendBytes(sender, bytes)) return false;
        return WaitUntil([&] {
            return server.ClosedCount() != 0 || (server.LastReceiveTick() == tick.Get() && server.Unread() == 0);
        });
    };
    ASSERT_TRUE(deliver({0x00}));
    // A frame every 100 ms on the test's tick, until the peer gives up (bounded).
    uint32_t port = 0;
    for (int i = 0; i < 40 && server.ClosedCount() == 0; ++i) {
        tick.Advance(100);
        if (!deliver(PortFrame(++port))) break;
    }
    EXPECT_TRUE(sender.WaitClosed(5000 * TimingSlack()));
    EXPECT_TRUE(WaitUntil([&] { return server.ClosedCount() == 1; }));
    EXPECT_GE(port, 31u); // not before more than 3000 ms
    EXPECT_EQ(server.received.Size(), 0u);
}

// A master that sends a stray byte and then a frame every 100 ms, on real time: the client
// drops the connection when no silence comes, connects again and reads the frames that follow.
TEST(OstrelFramedSocketTest, AClientThatLostItsPlaceInTheStreamReconnectsAndReadsAgainWithinFiveSeconds) {
    Plain listener;
    const uint16_t port = listener.Listen();
    ASSERT_NE(port, 0);
    FramedClient client;
    client.Connect(port);
    Plain first = listener.Accept(5000 * static_cast<int>(TimingSlack()));
    ASSERT_TRUE(first.IsValid());

    const auto start = sockettest::Clock::now();
    ASSERT_TRUE(SendBytes(first, {0x00}));
    Plain second;
    uint32_t sequence = 0;
    size_t receivedBeforeReconnect = 0;
    const long long limit = 5000 * TimingSlack();
    while (sockettest::MillisecondsSince(start) < limit && client.received.Size() == 0) {
        if (second.IsValid()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            // Waits out the 100 ms between frames; a new connection gets a frame at once, as a
            // master sends a full set to every new connection.
            second = listener.Accept(100);
            if (second.IsValid()) receivedBeforeReconnect = client.received.Size();
        }
        SendBytes(second.IsValid() ? second : first, PortFrame(++sequence));
    }
    const long long elapsed = sockettest::MillisecondsSince(start);
    ASSERT_TRUE(second.IsValid());
    EXPECT_TRUE(first.WaitClosed(1000 * static_cast<int>(TimingSlack())));
    EXPECT_EQ(receivedBeforeReconnect, 0u);
    ASSERT_GE(client.received.Size(), 1u);
    EXPECT_LT(elapsed, limit);
    EXPECT_GT(elapsed, 3000);
}

} // namespace
