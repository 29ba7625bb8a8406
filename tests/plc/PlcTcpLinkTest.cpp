// test-labels: tsan
// The request/reply link under the PLC clients: what ends an exchange, what closes the
// connection, and when it connects again.
#include "platform/plc/PlcLinkResult.h"
#include "platform/plc/PlcTcpLink.h"
#include "tests/plc/ScriptedPlc.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FakeTick.h"

#include <gtest/gtest.h>

namespace {

using namespace plc;
using plctest::ScriptedPlc;
using Extent = PlcTcpLink::ReplyExtent;

// Replies of exactly four bytes.
Extent FourBytes(std::span<const uint8_t> received) {
    return received.size() < 1 ? Extent::NeedMore() : Extent::Complete(4);
}

const std::vector<uint8_t> kRequest = {1, 2, 3};

TEST(PlcTcpLink, AnExchangeEndsWithTheWholeReplyAndNothingElse) {
    const std::vector<uint8_t> four = {9, 8, 7, 6};
    const std::vector<uint8_t> five = {9, 8, 7, 6, 5};
    const std::vector<uint8_t> three = {9, 8, 7};
    const struct {
        const char* what;
        std::vector<ScriptedPlc::Step> steps;
        int result;
    } cases[] = {
        {"the reply", {{four}}, kOk},
        {"a byte past the reply", {{five}, {four}}, kBadReply},
        {"the reply cut short by the end of the stream", {{three, true}, {four}}, kBadReply},
        {"no reply, the end of the stream", {{{}, true}, {four}}, kLinkLost},
    };
    for (const auto& c : cases) {
        testsupport::FakeTick tick(5000);
        ScriptedPlc peer(c.steps);
        PlcTcpLink link;
        link.SetTarget("127.0.0.1", peer.Port());
        std::vector<uint8_t> reply;
        EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), c.result) << c.what;
        if (c.result == kOk) {
            EXPECT_EQ(reply, four);
            EXPECT_TRUE(link.IsConnected());
        } else {
            EXPECT_FALSE(link.IsConnected()) << c.what;
            // Until a second has passed every exchange fails at once; then it connects again.
            tick.Advance(999);
            EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kLinkLost) << c.what;
            tick.Advance(1);
            EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kOk) << c.what;
            EXPECT_EQ(peer.Connections(), 2) << c.what;
        }
    }
}

TEST(PlcTcpLink, ABadReplyClosesAtOnceAndAFailedConnectWaitsItsSecondToo) {
    testsupport::FakeTick tick(5000);
    PlcTcpLink link;
    std::vector<uint8_t> reply;
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kNotConfigured);
    EXPECT_EQ(link.Connect(), kNotConfigured);
    testsupport::ClosedPort closed;
    link.SetTarget("127.0.0.1", closed.Port());
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kConnectFailed);
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kLinkLost);
    tick.Advance(1000);
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kConnectFailed);

    ScriptedPlc peer(std::vector<std::vector<uint8_t>>{{7, 7, 7, 7}, {7, 7, 7, 7}});
    link.SetTarget("127.0.0.1", peer.Port());  // a new target: no loss to wait for
    const auto bad = [](std::span<const uint8_t> received) {
        return received.empty() ? Extent::NeedMore() : Extent::Bad();
    };
    EXPECT_EQ(link.Exchange(kRequest, bad, reply), kBadReply);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kLinkLost);
    // Close is no loss: the next exchange connects at once.
    tick.Advance(1000);
    EXPECT_EQ(link.Connect(), kOk);
    link.Close();
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kOk);
}

TEST(PlcTcpLink, APeerThatKeepsSendingUnaskedHoldsAnExchangeNoLongerThanAReplyWould) {
    testsupport::FakeTick tick(5000);
    const std::vector<uint8_t> four = {9, 8, 7, 6};
    // One good reply, then four seconds of bytes nobody asked for; good replies again after that
    // (two: the stream may pause long enough for the next request to go out).
    ScriptedPlc peer(std::vector<ScriptedPlc::Step>{{four, false, 4000}, {four}, {four}});
    PlcTcpLink link;
    link.SetReplyTimeoutMs(200);
    link.SetTarget("127.0.0.1", peer.Port());
    std::vector<uint8_t> reply;
    ASSERT_EQ(link.Exchange(kRequest, &FourBytes, reply), kOk);
    peer.ReleaseStream();
    const auto streaming = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (peer.BytesStreamed() < 1024 * 1024 && std::chrono::steady_clock::now() < streaming)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(peer.BytesStreamed(), 1024u * 1024u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kBadReply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000))
        << "the exchange waited for the stream to end";
    EXPECT_FALSE(link.IsConnected());
    // The next connection is answered once the peer has noticed the close.
    tick.Advance(1000);
    link.SetReplyTimeoutMs(PlcTcpLink::kReplyTimeoutMs);
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kOk);
    EXPECT_EQ(reply, four);
}

TEST(PlcTcpLink, TheGreetingRunsAfterEveryConnectBeforeTheRequest) {
    testsupport::FakeTick tick(5000);
    const std::vector<uint8_t> four = {1, 1, 1, 1};
    // Greeting, request, then the peer closes; greeting and request again on the next connection.
    ScriptedPlc peer(std::vector<ScriptedPlc::Step>{{four}, {four, true}, {four}, {{5, 5, 5, 5}}});
    PlcTcpLink link;
    link.SetTarget("127.0.0.1", peer.Port());
    int greetings = 0;
    link.SetOnConnected([&] {
        ++greetings;
        std::vector<uint8_t> answer;
        return link.Exchange(std::vector<uint8_t>{0x46}, &FourBytes, answer);
    });
    std::vector<uint8_t> reply;
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kOk);
    EXPECT_EQ(greetings, 1);
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kLinkLost);
    tick.Advance(1000);
    EXPECT_EQ(link.Exchange(kRequest, &FourBytes, reply), kOk);
    EXPECT_EQ(reply, (std::vector<uint8_t>{5, 5, 5, 5}));
    EXPECT_EQ(greetings, 2);
    EXPECT_EQ(peer.Requests(), 4) << "the closed connection is noticed before anything is sent";

    // A greeting that fails fails the connect, as a loss.
    PlcTcpLink refused;
    refused.SetTarget("127.0.0.1", peer.Port());
    refused.SetOnConnected([] { return kBadReply; });
    EXPECT_EQ(refused.Connect(), kBadReply);
    EXPECT_FALSE(refused.IsConnected());
    EXPECT_EQ(refused.Exchange(kRequest, &FourBytes, reply), kLinkLost);
}

} // namespace
