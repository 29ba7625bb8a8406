// test-labels: tsan
// The link of a server in ACTIVE mode to its master, against a master that records what it
// receives and sends what the test tells it: forwarding requests, applying the master's values
// by the link's rules, the scan period on a hand-moved tick, and a master that comes back.
#include "server/JexOstrelClientSocket.h"

#include "config/GlobalServerName.h"
#include "platform/LogViewerChannel.h"
#include "server/OstrelPortTable.h"
#include "tests/server/FramedSocketTestClasses.h"
#include "tests/server/LinkFrameTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using linktest::FramedServer;
using ostrel::OstrelPortTable;
using ostrel::TablePort;
using testsupport::TimingSlack;
using testsupport::WaitUntil;
namespace pt = ostrel::port_table;

// Device 1: outputs 120 and 121, input 10, write-only outputs 130 and 131, an output 140 left
// out of the link's filter and a block 200..202.
constexpr int kOut = 120;
constexpr int kOut2 = 121;
constexpr int kIn = 10;
constexpr int kWriteOnly = 130;
constexpr int kWriteOnly2 = 131;
constexpr int kUnfiltered = 140;
const std::vector<TablePort> kPorts = {{kIn, 1, true, false},       {kOut, 1, false, false},
                                       {kOut2, 1, false, false},    {kWriteOnly, 1, false, true},
                                       {kWriteOnly2, 1, false, true}, {kUnfiltered, 1, false, false},
                                       {200, 1, false, false},      {201, 1, false, false},
                                       {202, 1, false, false}};
const std::vector<int> kFilter = {kIn, kOut, kOut2, kWriteOnly, kWriteOnly2, 200, 201, 202};

std::chrono::milliseconds Bound(long ms) { return std::chrono::milliseconds(ms * TimingSlack()); }

// A server's table in ACTIVE mode, a master, and the link between them.
class JexOstrelClientSocketTest : public testing::Test {
protected:
    void SetUp() override { GlobalServerName = name; }
    void TearDown() override {
        link.reset();
        GlobalServerName.clear();
    }

    void Start(bool simulationMode = false) {
        ASSERT_TRUE(server.Create(name, kPorts, true, simulationMode));
        server.CreatePortSetEvent();
        const uint16_t port = master.OpenOnEphemeralPort();
        ASSERT_NE(port, 0);
        link = std::make_unique<JexOstrelClientSocket>();
        link->SetClientMode(true);
        link->SetHost("127.0.0.1");
        link->SetPort(port);
        link->SetPortFilter(kFilter);
        link->Open();
        ASSERT_TRUE(WaitUntil([&] { return link->IsAttached() && master.PeerCount() == 1; }, Bound(5000)));
        ASSERT_TRUE(client.Attach(name));
    }

    // Sends the values and waits until the link has applied them: a new value for the input
    // port, sent in the same message, shows that it has, when seen under the table's lock (the
    // link applies a message under it, the lowest port first).
    void MasterSends(OstrelPortValues values) {
        values[kIn] = ++marker;
        master.PostToAll(linktest::PortMessage(values));
        ASSERT_TRUE(WaitUntil([&] {
            OstrelPortTable::ScopedLock lock(server);
            return server.CurrentValue(kIn) == marker;
        }, Bound(5000)));
    }
    // Lets the next scan run and waits for the message it sends.
    OstrelPortValues NextForwarded(testsupport::FakeTick& tick) {
        return ForwardedAfter(tick, JexOstrelClientSocket::kScanPeriodMs);
    }
    // The same with the tick moved by ms in one step (at least a scan period): no scan runs
    // while the tick stands still, so the next one runs at exactly that tick.
    OstrelPortValues ForwardedAfter(testsupport::FakeTick& tick, uint32_t ms) {
        const size_t before = master.received.Size();
        tick.Advance(ms);
        if (!WaitUntil([&] { return master.received.Size() > before; }, Bound(5000))) return {};
        return master.received.Values().back();
    }

    const std::string name = testsupport::UniqueName("MIRROR");
    OstrelPortTable server;
    OstrelPortTable client;
    FramedServer master;
    std::unique_ptr<JexOstrelClientSocket> link;
    uint16_t marker = 0;
};

TEST_F(JexOstrelClientSocketTest, ARequestIsForwardedAndTheMastersEchoCompletesIt) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(client.Request(kOut, 7, false, true));
    EXPECT_EQ(NextForwarded(tick), (OstrelPortValues{{kOut, 7}}));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagTaken);
    EXPECT_EQ(server.TakeTime(kOut), 0u) << "the link keeps its own time of taking";

    MasterSends({{kOut, 7}});
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOut), 7);

    // Block requests the server hands over go to the master as they are.
    JexXmlItem block = linktest::PortMessage({});
    block.Item("Name").SetString("BinarySetRequest");
    link->PostBlockWrite(block, 200, 3);
    ASSERT_TRUE(WaitUntil([&] { return master.received.Size() == 2; }, Bound(5000)));
    EXPECT_EQ(master.received.Messages()[1].Item("Name").ToString(), "BinarySetRequest");
}

// The master sends a value only when it changes, once: a value the link's rule leaves to a
// request taken less than 1000 ms ago is applied when the request is 1000 ms old, and a
// request that got no value at all then keeps the port's own. Ports a scan finds due are
// completed before it takes new requests (kOut2's request shows that the scan ran).
TEST_F(JexOstrelClientSocketTest, ARequestThatGetsNoEchoCompletesWhenItIs1000MsOldWithTheMastersLastValue) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(client.Request(kOut, 7, false, true));
    ASSERT_TRUE(client.Request(200, 8, false, true));
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{kOut, 7}, {200, 8}}));
    MasterSends({{kOut, 3}}); // another party's value won at the master; none for 200

    ASSERT_TRUE(client.Request(kOut2, 1, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 999), (OstrelPortValues{{kOut2, 1}}));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagTaken) << "999 ms after the take";

    ASSERT_TRUE(client.Request(kOut2, 2, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 101), (OstrelPortValues{{kOut2, 2}}));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOut), 3);
    EXPECT_EQ(server.SetFlag(200), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(200), 0);

    // A value withheld from one request is not applied to the next one.
    ASSERT_TRUE(client.Request(kOut, 9, false, true));
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{kOut, 9}}));
    ASSERT_TRUE(client.Request(kOut2, 3, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 1000), (OstrelPortValues{{kOut2, 3}}));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOut), 3);
}

// A write-only port shows a request's value at once. A request that gets no echo did not reach
// the equipment (the master could not pass it on), or changed nothing there: once it is 1000 ms
// old the port shows the master's last value again, which no later change would bring where
// nothing changes at the master (a mirror of this server would keep the value for good). A port
// of which the master has sent nothing yet keeps the request's value, as before.
TEST_F(JexOstrelClientSocketTest, AWriteOnlyRequestThatGetsNoEchoShowsTheMastersLastValueAgain) {
    testsupport::FakeTick tick(1000000);
    Start();
    MasterSends({{kWriteOnly, 4}});
    ASSERT_TRUE(client.RequestWritable(kWriteOnly, 5, true));
    ASSERT_TRUE(client.RequestWritable(kWriteOnly2, 6, true));
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 5) << "shown at once";
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{kWriteOnly, 5}, {kWriteOnly2, 6}}));

    ASSERT_TRUE(client.Request(kOut2, 1, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 999), (OstrelPortValues{{kOut2, 1}}));
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 5) << "999 ms after the take";
    ASSERT_TRUE(client.Request(kOut2, 2, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 101), (OstrelPortValues{{kOut2, 2}}));
    EXPECT_EQ(server.SetFlag(kWriteOnly), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 4);
    EXPECT_EQ(server.SetFlag(kWriteOnly2), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kWriteOnly2), 6);

    // The echo of one that got there completes it with its value.
    ASSERT_TRUE(client.RequestWritable(kWriteOnly, 7, true));
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{kWriteOnly, 7}}));
    MasterSends({{kWriteOnly, 7}});
    EXPECT_EQ(server.SetFlag(kWriteOnly), pt::kFlagIdle);
    ASSERT_TRUE(client.Request(kOut2, 3, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 1000), (OstrelPortValues{{kOut2, 3}}));
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 7);
}

// The same value set at both ends at once: the master's change comes while this server's request
// still waits to be taken, and the request then changes nothing there, so no echo follows. The
// master's value is kept, and shown when the request is 1000 ms old.
TEST_F(JexOstrelClientSocketTest, AMastersValueThatCameBeforeTheTakeCompletesARequestThatGetsNoEcho) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(client.Request(kOut, 7, false, false));
    MasterSends({{kOut, 7}});
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagRequested);
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{kOut, 7}}));

    ASSERT_TRUE(client.Request(kOut2, 1, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 1000), (OstrelPortValues{{kOut2, 1}}));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOut), 7);
}

// A block write handed to the master marks its ports (flag 4) until the master's values come;
// values that do not change never come, so the marks go 1000 ms after the block went, and the
// ports take single requests again.
TEST_F(JexOstrelClientSocketTest, TheMarksOfAForwardedBlockGoWhenItIs1000MsOld) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(server.MarkBlockWrite(200, 3));
    JexXmlItem block = linktest::PortMessage({});
    block.Item("Name").SetString("BinarySetRequest");
    link->PostBlockWrite(block, 200, 3);
    ASSERT_TRUE(WaitUntil([&] { return master.received.Size() == 1; }, Bound(5000)));
    MasterSends({{201, 5}}); // the one value that changed

    ASSERT_TRUE(client.Request(kOut2, 1, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 999), (OstrelPortValues{{kOut2, 1}}));
    EXPECT_EQ(server.SetFlag(200), pt::kFlagBlockWrite) << "999 ms after the block went";
    ASSERT_TRUE(client.Request(kOut2, 2, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 101), (OstrelPortValues{{kOut2, 2}}));
    EXPECT_EQ(server.SetFlag(200), pt::kFlagIdle);
    EXPECT_EQ(server.SetFlag(201), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(201), 5);
    EXPECT_EQ(server.SetFlag(202), pt::kFlagIdle);
}

// A block over a port whose request got another value from the master (kept, as above): the
// master's value is shown when the block's mark goes, since the block may change nothing there
// (the same value, or refused) and no further value would come.
TEST_F(JexOstrelClientSocketTest, AMastersValueKeptFromARequestIsShownWhenABlockOverItsPortGoes) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(client.Request(200, 7, false, true));
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{200, 7}}));
    MasterSends({{200, 9}});
    EXPECT_EQ(server.CurrentValue(200), 0) << "kept while the request is taken";

    ASSERT_TRUE(server.MarkBlockWrite(200, 3));
    JexXmlItem block = linktest::PortMessage({});
    block.Item("Name").SetString("BinarySetRequest");
    const size_t before = master.received.Size();
    link->PostBlockWrite(block, 200, 3);
    ASSERT_TRUE(WaitUntil([&] { return master.received.Size() == before + 1; }, Bound(5000)));

    ASSERT_TRUE(client.Request(kOut2, 1, false, true));
    ASSERT_EQ(ForwardedAfter(tick, 1000), (OstrelPortValues{{kOut2, 1}}));
    EXPECT_EQ(server.SetFlag(200), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(200), 9);
    EXPECT_EQ(server.CurrentValue(201), 0);
}

TEST_F(JexOstrelClientSocketTest, AnotherValueKeepsATakenRequestUntilItIs1000MsOld) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(client.Request(kOut, 7, false, true));
    ASSERT_EQ(NextForwarded(tick), (OstrelPortValues{{kOut, 7}}));

    MasterSends({{kOut, 3}});
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagTaken);
    EXPECT_EQ(server.CurrentValue(kOut), 0);
    tick.Advance(999); // the request was taken at the tick of its scan
    MasterSends({{kOut, 3}});
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagTaken);
    tick.Advance(1);
    MasterSends({{kOut, 3}});
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOut), 3);
}

TEST_F(JexOstrelClientSocketTest, RequestsMadeWithinOneScanPeriodGoInOneMessage) {
    testsupport::FakeTick tick(1000000);
    Start();
    ASSERT_TRUE(client.Request(kOut, 7, false, true));
    ASSERT_TRUE(client.Request(kOut2, 8, false, true));
    // Inputs are never forwarded: no device takes their requests in ACTIVE mode either.
    ASSERT_TRUE(client.Request(kIn, 9, false, true));
    // The event wakes the scan, but the period has not passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(master.received.Size(), 0u);
    EXPECT_EQ(NextForwarded(tick), (OstrelPortValues{{kOut, 7}, {kOut2, 8}}));
    EXPECT_EQ(master.received.Size(), 1u);
    EXPECT_EQ(server.SetFlag(kIn), pt::kFlagRequested);
}

TEST_F(JexOstrelClientSocketTest, TheMastersValuesReachInputsButNoPortOutsideTheConfigurationOrFilter) {
    Start();
    ASSERT_TRUE(client.Request(kOut2, 5, false, false)); // flag 1: a request not yet forwarded
    {
        OstrelPortTable::ScopedLock lock(server);
        ASSERT_TRUE(server.MarkBlockWrite(200, 1));
        ASSERT_TRUE(server.MarkBlockRead(201));
    }
    MasterSends({{50, 9}, {kOut, 4}, {kOut2, 6}, {kUnfiltered, 7}, {200, 8}, {201, 9}, {202, 10}, {99999, 11}});
    EXPECT_EQ(server.CurrentValue(kIn), marker) << "input ports take the master's value";
    EXPECT_EQ(server.CurrentValue(kOut), 4);
    EXPECT_EQ(server.CurrentValue(kOut2), 0);
    EXPECT_EQ(server.SetFlag(kOut2), pt::kFlagRequested);
    EXPECT_EQ(server.CurrentValue(kUnfiltered), 0);
    EXPECT_EQ(server.CurrentValue(50), 0);
    EXPECT_EQ(server.CurrentValue(99999), 0);
    EXPECT_EQ(server.CurrentValue(200), 8) << "a block write's mark is overwritten";
    EXPECT_EQ(server.SetFlag(200), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(201), 0) << "a block read is the device's to complete";
    EXPECT_EQ(server.SetFlag(201), pt::kFlagBlockRead);
    EXPECT_EQ(server.CurrentValue(202), 10);
}

TEST_F(JexOstrelClientSocketTest, ATableInSimulationModeIsNotScannedButTakesTheMastersValues) {
    testsupport::FakeTick tick(1000000);
    Start(true);
    ASSERT_TRUE(client.Request(kOut, 7, false, true));
    for (int i = 0; i < 5; ++i) {
        tick.Advance(JexOstrelClientSocket::kScanPeriodMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(master.received.Size(), 0u);
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagRequested);
    MasterSends({{kOut2, 3}});
    EXPECT_EQ(server.CurrentValue(kOut2), 3);
}

TEST_F(JexOstrelClientSocketTest, AFrameCutOffByALostConnectionDoesNotSwallowTheNextConnectionsFirstFrame) {
    ASSERT_TRUE(server.Create(name, kPorts, true, false));
    sockettest::Plain listener;
    const uint16_t port = listener.Listen();
    ASSERT_NE(port, 0);
    link = std::make_unique<JexOstrelClientSocket>();
    link->SetClientMode(true);
    link->SetHost("127.0.0.1");
    link->SetPort(port);
    link->Open();
    ASSERT_TRUE(WaitUntil([&] { return link->IsAttached(); }, Bound(5000)));

    const linktest::Bytes frame = linktest::FrameOf(linktest::PortMessage({{kOut, 5}, {kOut2, 6}}));
    {
        sockettest::Plain first = listener.Accept(static_cast<int>(Bound(5000).count()));
        ASSERT_TRUE(first.SendAll(frame.data(), frame.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sockettest::Plain second = listener.Accept(static_cast<int>(Bound(5000).count()));
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.SendAll(frame.data(), frame.size()));
    // Well before a stalled frame's 3000 ms: the new connection's frame is read as it stands.
    ASSERT_TRUE(WaitUntil([&] { return server.CurrentValue(kOut2) == 6; }, Bound(2000)));
    EXPECT_LT(std::chrono::steady_clock::now() - connected, Bound(2000));
    EXPECT_EQ(server.CurrentValue(kOut), 5);
}

// A master that takes a few bytes and then reads no more (a slow link, a master stopped): the
// frames waiting for it never pass the limit. Past it they are dropped with a warning in the
// server's log and the connection is made again; the new one works.
TEST_F(JexOstrelClientSocketTest, FramesWaitingForAMasterThatReadsNoMoreArePastTheLimitDroppedAndTheConnectionMadeAgain) {
    const std::string logSuffix = testsupport::UniqueName(".mirrorlog");
    platform::SetLogViewerAddressSuffix(logSuffix);
    struct ResetSuffix {
        ~ResetSuffix() { platform::SetLogViewerAddressSuffix(""); }
    } resetSuffix;
    testsupport::LogViewerRecorder log;
    ASSERT_TRUE(server.Create(name, kPorts, true, false));

    // A listener whose connections take a few KB at most.
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listenFd, 0);
    sockettest::Plain listener(listenFd);
    const int smallBuffer = 4096;
    ASSERT_EQ(::setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listenFd, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length), 0);

    link = std::make_unique<JexOstrelClientSocket>();
    constexpr uint64_t kLimit = 256 * 1024;
    link->SetQueueLimit(kLimit);
    link->SetClientMode(true);
    link->SetHost("127.0.0.1");
    link->SetPort(ntohs(address.sin_port));
    link->Open();
    ASSERT_TRUE(WaitUntil([&] { return link->IsAttached(); }, Bound(5000)));
    sockettest::Plain silent = listener.Accept(static_cast<int>(Bound(5000).count()));

    // Block writes of 2,000 ports, about 60 KB each, until the link gives up (at most 60 MB).
    OstrelPortValues values;
    for (int port = 0; port < 2000; ++port) values[port] = port;
    const JexXmlItem block = linktest::PortMessage(values);
    const auto warned = [&] { return !log.Warnings("IOServerLog", "Warning! The master reads too slowly: ").empty(); };
    for (int posted = 0; posted < 1000 && !warned(); ++posted) {
        link->PostBlockWrite(block, 200, 3);
        ASSERT_LE(link->QueuedBytes(), kLimit) << "after " << posted + 1 << " block writes";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WaitUntil(warned, Bound(5000)));
    const std::vector<std::string> warnings = log.Warnings("IOServerLog", "Warning! The master reads too slowly: ");
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos,
              warnings[0].find(" bytes waited to be sent to it; they are dropped and the connection is made again."));
    EXPECT_GT(std::stoull(warnings[0].substr(std::string("Warning! The master reads too slowly: ").size())), kLimit);

    // The next connection carries frames again.
    sockettest::Plain second = listener.Accept(static_cast<int>(Bound(5000).count()));
    const linktest::Bytes expected = linktest::FrameOf(linktest::PortMessage({{kOut, 7}}));
    link->PostBlockWrite(linktest::PortMessage({{kOut, 7}}), kOut, 1);
    EXPECT_EQ(std::string(expected.begin(), expected.end()),
              second.Receive(expected.size(), static_cast<int>(Bound(5000).count())));
}

} // namespace
