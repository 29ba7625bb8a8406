/*
 * Drives FinsClient against a FINS simulator child, over both UDP and TCP through a parameterized
 * suite, and against a bare TCP peer of the test's own for the handshake cases. With --log the
 * simulator records each request, which the tests unwrap with FinsFrameOf and compare byte for
 * byte. Other tests cover splitting long transfers, masking end codes, reply time-outs, late UDP
 * replies, reconnecting after the simulator dies, and the results given before any request is
 * sent.
 */
#include "platform/plc/FinsClient.h"

#include "platform/TcpSocket.h"
#include "platform/plc/PlcLinkResult.h"
#include "tests/support/FinsSimulatorChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <numeric>
#include <thread>

namespace {

using namespace plc;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testsupport::FinsSimulatorChild;

// The memory area code passed to every read and write; it appears as the area byte of each logged
// frame.
constexpr uint8_t kDm = 0x82;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Points the client at the simulator's port for the chosen protocol. With UDP the source node in
// each frame is localNode, 1; with TCP it is the node the handshake gave.
FinsClientSettings Settings(const FinsSimulatorChild& simulator, FinsProtocol protocol) {
    FinsClientSettings settings;
    settings.host = "127.0.0.1";
    settings.protocol = protocol;
    settings.port = protocol == FinsProtocol::kUdp ? simulator.UdpPort() : simulator.TcpPort();
    settings.destination = {0, 10, 0};
    settings.localNode = 1;
    return settings;
}

// The FINS frame inside a logged request: a datagram as it is, a FINS/TCP frame without its
// 16-byte envelope (which must be command 2).
Bytes FinsFrameOf(const Bytes& request, FinsProtocol protocol) {
    if (protocol == FinsProtocol::kUdp) return request;
    EXPECT_GE(request.size(), kFinsTcpHeaderSize);
    // The envelope's length field counts from byte 8 on, so it is the whole size minus 8: an
    // 18-byte read frame makes 34 bytes in all and a length of 26.
    const size_t length = request.size() - 8;
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 16),
              (Bytes{'F', 'I', 'N', 'S', 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0,
                     0, 2, 0, 0, 0, 0}));
    return Bytes(request.begin() + 16, request.end());
}

// Each TEST_P runs twice, named Udp and Tcp after the parameter.
class FinsClientOverBoth : public ::testing::TestWithParam<FinsProtocol> {};

INSTANTIATE_TEST_SUITE_P(Protocols, FinsClientOverBoth, ::testing::Values(FinsProtocol::kUdp, FinsProtocol::kTcp),
                         [](const auto& info) { return info.param == FinsProtocol::kUdp ? "Udp" : "Tcp"; });

TEST_P(FinsClientOverBoth, RequestsCarryTheirWireBytes) {
    FinsSimulatorChild simulator({"--log"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient client(Settings(simulator, GetParam()));
    uint16_t words[10] = {};
    ASSERT_EQ(client.ReadWords(kDm, 100, 10, words), kOk);
    const uint16_t written[5] = {1, 2, 3, 0xABCD, 0xFFFF};
    ASSERT_EQ(client.WriteWords(kDm, 10, 5, written), kOk);

    uint8_t source = 1;
    if (GetParam() == FinsProtocol::kTcp) {
        // The handshake asks for node 0; the simulator (node 1) gives the lowest free one.
        Bytes handshake = {'F', 'I', 'N', 'S', 0, 0, 0, 0x0C};
        handshake.resize(20, 0);
        EXPECT_EQ(simulator.NextRequest(), handshake);
        // With TCP the source node is the one the handshake assigned, read back from the client,
        // not localNode.
        source = client.SourceNode();
        EXPECT_EQ(source, 2);
    }
    const Bytes read = FinsFrameOf(simulator.NextRequest().value_or(Bytes{}), GetParam());
    ASSERT_EQ(read.size(), 18u);
    // The service id is taken from the frame rather than fixed; the following write must carry it
    // plus one.
    const uint8_t sid = read[9];
    EXPECT_EQ(read, (Bytes{0x80, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x00, source, 0x00, sid, 0x01, 0x01, 0x82, 0x00, 0x64,
                           0x00, 0x00, 0x0A}));
    const Bytes write = FinsFrameOf(simulator.NextRequest().value_or(Bytes{}), GetParam());
    EXPECT_EQ(write, (Bytes{0x80, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x00, source, 0x00, static_cast<uint8_t>(sid + 1), 0x01,
                            0x02, 0x82, 0x00, 0x0A, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xAB, 0xCD,
                            0xFF, 0xFF}));
}

TEST_P(FinsClientOverBoth, LongTransfersGoInFramesOfTheirLimitAndComeBackWhole) {
    FinsSimulatorChild simulator({"--log"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient client(Settings(simulator, GetParam()));
    std::vector<uint16_t> words(2000);
    std::iota(words.begin(), words.end(), uint16_t{1000});
    // 2000 words from word 30000. Writes go in frames of at most 996 words (996 + 996 + 8) and
    // reads in frames of at most 999 (999 + 999 + 2), as the expected list below shows.
    ASSERT_EQ(client.WriteWords(kDm, 30000, 2000, words.data()), kOk);
    std::vector<uint16_t> back(2000);
    ASSERT_EQ(client.ReadWords(kDm, 30000, 2000, back.data()), kOk);
    EXPECT_EQ(back, words);

    // (first word, count) of every memory-area frame, in order.
    std::vector<std::pair<int, int>> frames;
    for (const Bytes& request : simulator.Requests()) {
        // The 20-byte TCP handshake carries no memory-area command, so it is left out.
        if (GetParam() == FinsProtocol::kTcp && request.size() == 20) continue;  // the handshake
        const Bytes frame = FinsFrameOf(request, GetParam());
        // The first word and the count are each two big-endian bytes.
        frames.emplace_back(frame[13] << 8 | frame[14], frame[16] << 8 | frame[17]);
    }
    EXPECT_EQ(frames, (std::vector<std::pair<int, int>>{
                          {30000, 996}, {30996, 996}, {31992, 8}, {30000, 999}, {30999, 999}, {31998, 2}}));
}

TEST_P(FinsClientOverBoth, EndCodesComeBackWithTheirFlagsMasked) {
    // The simulator answers words 0-9, 100-109 and 200-209 of area 0x82 with the given end codes,
    // and reports run status 5.
    FinsSimulatorChild simulator({"--end-code", "82:0-9=1103", "--end-code", "82:100-109=0040", "--end-code",
                                  "82:200-209=8101", "--run-status", "5"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient client(Settings(simulator, GetParam()));
    uint16_t words[10] = {};
    // Word 5 lies in the 0-9 range, so end code 1103 comes back as the integer 4355, which is
    // 0x1103.
    EXPECT_EQ(client.ReadWords(kDm, 5, 1, words), 4355);
    EXPECT_EQ(client.ReadWords(kDm, 100, 10, words), kOk);  // a CPU flag alone is no error
    EXPECT_EQ(client.WriteWords(kDm, 205, 3, words), 0x0101);  // the relay bit is dropped
    // A long read stops at its first refused frame.
    std::vector<uint16_t> many(1200);
    // The first frame starts at word 0, inside the 0-9 range.
    EXPECT_EQ(client.ReadWords(kDm, 0, 1200, many.data()), 4355);
    uint8_t status = 0;
    // Returns the run status the simulator was started with.
    EXPECT_EQ(client.ReadControllerStatus(&status), kOk);
    EXPECT_EQ(status, 5);
}

TEST_P(FinsClientOverBoth, CutResponsesAreBadReplies) {
    FinsSimulatorChild simulator({"--truncate"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient client(Settings(simulator, GetParam()));
    uint16_t words[4] = {};
    // The simulator's cut responses are reported as kBadReply, not as success or a time-out.
    EXPECT_EQ(client.ReadWords(kDm, 0, 4, words), kBadReply);
}

TEST_P(FinsClientOverBoth, WordsOutsideTheAreaAreRefusedUnsent) {
    FinsSimulatorChild simulator({"--log"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient client(Settings(simulator, GetParam()));
    uint16_t words[10] = {};
    // 65530 + 7 runs past word 65535, and a first word of -1 and a count of 0 are refused too; all
    // three return kDeviceUnavailable without sending anything.
    EXPECT_EQ(client.ReadWords(kDm, 65530, 7, words), kDeviceUnavailable);
    EXPECT_EQ(client.WriteWords(kDm, -1, 2, words), kDeviceUnavailable);
    EXPECT_EQ(client.ReadWords(kDm, 0, 0, words), kDeviceUnavailable);
    // The last word, 65535, with a count of one, is inside the area, so it is sent and succeeds.
    EXPECT_EQ(client.ReadWords(kDm, 65535, 1, words), kOk);
    const auto requests = simulator.Requests();
    EXPECT_EQ(requests.size(), GetParam() == FinsProtocol::kTcp ? 2u : 1u);  // TCP: handshake + the read
}

// A FINS/TCP server of the test's own: answers the handshake with the given bytes, then reads
// whatever comes and never answers, until the client closes (or 10 s pass).
class HandshakePeer {
public:
    explicit HandshakePeer(Bytes answer) : answer_(std::move(answer)) {
        listener_ = platform::TcpSocket::Create();
        listener_.Bind(0, htonl(INADDR_LOOPBACK));
        listener_.Listen();
        // The thread owns the accepted socket. It waits for the whole 20-byte handshake before
        // answering, and it stops early if the client closes first.
        thread_ = std::thread([this] {
            bool failed = false;
            platform::TcpSocket peer = listener_.Accept(5000, &failed);
            uint8_t request[64];
            size_t have = 0;
            while (have < 20 && peer.WaitReadable(5000)) {
                const int got = peer.Receive(request + have, 20 - have);
                if (got <= 0) return;
                have += static_cast<size_t>(got);
            }
            // The answer is sent whatever it holds, so tests can hand back refusing or malformed
            // replies.
            peer.SendAll(answer_.data(), answer_.size(), 5000);
            const auto end = Clock::now() + std::chrono::seconds(10);
            // Draining until the client closes keeps the connection open while the client waits
            // for a reply that never comes.
            while (Clock::now() < end)
                if (peer.WaitReadable(50) && peer.Receive(request, sizeof request) <= 0) return;
        });
    }
    // The join waits until the client closes or the 10 s run out, so each client is declared after
    // its peer and is therefore destroyed first.
    ~HandshakePeer() { thread_.join(); }
    // The loopback port the system picked at Bind(0).
    uint16_t Port() const { return listener_.LocalPort(); }

private:
    Bytes answer_;
    platform::TcpSocket listener_;
    std::thread thread_;
};

// Points a TCP client at a HandshakePeer; every other field keeps its default.
FinsClientSettings TcpSettings(const HandshakePeer& peer) {
    FinsClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.Port();
    settings.protocol = FinsProtocol::kTcp;
    return settings;
}

// A read that gets no response fails with kTimeout after the reply time-out of 2 s.
void ExpectSilenceTimesOut(FinsClient& client) {
    uint16_t word = 0;
    const auto start = Clock::now();
    EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kTimeout);
    const long long elapsed = MillisecondsSince(start);
    // 1990 rather than 2000 leaves room for clock granularity, and the upper bound is scaled by
    // TimingSlack(2).
    EXPECT_GE(elapsed, 1990);
    EXPECT_LT(elapsed, 2500 * testsupport::TimingSlack(2));
}

TEST(FinsClient, SilenceTimesOutInAboutTwoSeconds) {
    // With a 60 s delay, no response arrives within the 2 s time-out.
    FinsSimulatorChild simulator({"--delay-ms", "60000"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient udp(Settings(simulator, FinsProtocol::kUdp));
    ExpectSilenceTimesOut(udp);

    // The peer grants node 2 in its handshake reply and then stays silent, so the TCP read times
    // out too.
    HandshakePeer peer(EncodeFinsNodeReply(2, 1));
    FinsClient tcp(TcpSettings(peer));
    ASSERT_EQ(tcp.Open(), kOk);
    EXPECT_EQ(tcp.SourceNode(), 2);
    ExpectSilenceTimesOut(tcp);
    EXPECT_FALSE(tcp.IsOpen());  // a TCP time-out closes the connection
}

TEST(FinsClient, LateUdpResponseIsDroppedAndTheNextRequestGetsItsOwn) {
    FinsSimulatorChild simulator({"--delay-ms", "400"});
    ASSERT_TRUE(simulator.Ready());
    FinsClient client(Settings(simulator, FinsProtocol::kUdp));
    const uint16_t first[2] = {0x1111, 0x1112};
    const uint16_t second[2] = {0x2221, 0x2222};
    // 5000 ms covers the 400 ms delay, so both writes succeed and leave known words at 0 and 100.
    client.SetReplyTimeoutMs(5000);
    ASSERT_EQ(client.WriteWords(kDm, 0, 2, first), kOk);
    ASSERT_EQ(client.WriteWords(kDm, 100, 2, second), kOk);

    uint16_t words[2] = {};
    client.SetReplyTimeoutMs(150);
    // 150 ms is shorter than the delay, so this read gives up while its response is still on the
    // way.
    EXPECT_EQ(client.ReadWords(kDm, 0, 2, words), kTimeout);
    // The simulator answers the first read while the second waits: that answer has the same
    // command and length, and only its service id tells it apart.
    client.SetReplyTimeoutMs(5000);
    ASSERT_EQ(client.ReadWords(kDm, 100, 2, words), kOk);
    EXPECT_EQ(words[0], 0x2221);
    EXPECT_EQ(words[1], 0x2222);
}

TEST(FinsClient, TcpComesBackWithANewHandshakeAfterTheSimulatorIsKilledAndRestarted) {
    auto simulator = std::make_unique<FinsSimulatorChild>(std::vector<std::string>{"--log"});
    ASSERT_TRUE(simulator->Ready());
    const std::string tcpPort = std::to_string(simulator->TcpPort());
    FinsClient client(Settings(*simulator, FinsProtocol::kTcp));
    uint16_t word = 0;
    ASSERT_EQ(client.ReadWords(kDm, 0, 1, &word), kOk);

    // Signal 9 ends the simulator with no orderly shutdown of its connection.
    simulator->Process().Kill(9);
    simulator->Process().Wait();
    auto start = Clock::now();
    EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kLinkLost);
    EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kLinkLost);  // at once, until the reconnect wait is over
    EXPECT_LT(MillisecondsSince(start), 100 * testsupport::TimingSlack());

    // The new simulator reuses the old TCP port, so the client's unchanged settings still reach
    // it.
    simulator = std::make_unique<FinsSimulatorChild>(std::vector<std::string>{"--log", "--tcp-port", tcpPort});
    ASSERT_TRUE(simulator->Ready());
    start = Clock::now();
    int result = kLinkLost;
    // Retries every 20 ms for up to 5 s; the reads keep failing until the reconnect wait is over
    // and a new connection is made.
    while (result != kOk && MillisecondsSince(start) < 5000) {
        result = client.ReadWords(kDm, 0, 1, &word);
        if (result != kOk) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, kOk);
    EXPECT_LT(MillisecondsSince(start), 2000 * testsupport::TimingSlack(2));
    // The new connection began with a handshake, and the read names the node it gave.
    const auto requests = simulator->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], EncodeFinsNodeRequest(0));
    // Byte 7 of the FINS frame, after the 16-byte envelope, is the source node, as in the expected
    // frames of the first test.
    EXPECT_EQ(requests[1][16 + 7], client.SourceNode());
}

TEST(FinsClient, UdpWithoutAListenerFailsAndWaitsBeforeItTriesAgain) {
    FinsClientSettings settings;
    settings.host = "127.0.0.1";
    {
        // A port nobody listens on: bound, then let go.
        FinsSimulatorChild simulator({});
        ASSERT_TRUE(simulator.Ready());
        settings.port = simulator.UdpPort();
    }
    FinsClient client(settings);
    uint16_t word = 0;
    const auto start = Clock::now();
    // The host reports the port closed, which the socket shows on the next receive.
    EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kLinkLost);
    EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kLinkLost);
    // Both failures come well within 1 s: the second read does not try again but fails at once.
    EXPECT_LT(MillisecondsSince(start), 1000);
}

TEST(FinsClient, NoHostIsNotConfigured) {
    // Default settings name no host, so both Open and reads give kNotConfigured.
    FinsClient client(FinsClientSettings{});
    uint16_t word = 0;
    EXPECT_EQ(client.Open(), kNotConfigured);
    EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kNotConfigured);
}

TEST(FinsClient, RefusedHandshakesFailTheOpen) {
    // An error notice for no free node, a hand-built node-reply frame, a reply granting node 0, a
    // reply granting node 300, and bytes that are not a FINS/TCP frame.
    const Bytes answers[] = {
        EncodeFinsTcpFrame(kFinsTcpErrorNotice, kFinsTcpErrorNoFreeNode, {}),
        EncodeFinsTcpFrame(kFinsTcpNodeReply, 0x20, {0, 0, 0, 2, 0, 0, 0, 1}),
        EncodeFinsNodeReply(0, 1),    // no node given
        EncodeFinsNodeReply(300, 1),  // a node no frame can name
        {'N', 'O', 'P', 'E'},
    };
    for (const Bytes& answer : answers) {
        // A fresh peer for each answer, so every case starts on a new connection.
        HandshakePeer peer(answer);
        FinsClient client(TcpSettings(peer));
        EXPECT_EQ(client.Open(), kConnectFailed);
        EXPECT_FALSE(client.IsOpen());
        uint16_t word = 0;
        EXPECT_EQ(client.ReadWords(kDm, 0, 1, &word), kLinkLost);  // within the reconnect wait
    }
}

} // namespace
