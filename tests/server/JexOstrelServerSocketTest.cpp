// test-labels: tsan
// Listening sockets serving the servers that mirror this one, with peers that record what they
// receive: the full set for a new peer, broadcasts through a sub-server's filter, a peer's set
// requests and block writes, peers that come and go, and a peer that never reads.
#include "server/JexOstrelServerSocket.h"

#include "config/GlobalServerName.h"
#include "platform/LogViewerChannel.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelItemCodec.h"
#include "server/OstrelPortTable.h"
#include "tests/server/FramedSocketTestClasses.h"
#include "tests/server/LinkFrameTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"
#include "transport/JexAppEventBus.h"
#include "transport/JexAppEventBusGroup.h"
#include "transport/JexPeerSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using linktest::FramedClient;
using ostrel::OstrelPortTable;
using ostrel::PortValueMap;
using ostrel::TablePort;
using testsupport::TimingSlack;
using testsupport::WaitUntil;
namespace pt = ostrel::port_table;

// The in-process bus stops delivering before the program exits.
class BusEnvironment : public ::testing::Environment {
public:
    void TearDown() override { JexAppEventBusGroup::Shutdown(); }
};
[[maybe_unused]] const auto* const busEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

std::chrono::milliseconds Bound(long ms) { return std::chrono::milliseconds(ms * TimingSlack()); }

// Device 1: outputs 30 and 50, input 31, the sub-server's channels 100..104; device 2: 200..202
// and 205; device 3: 203.
constexpr int kOut = 30;
constexpr int kIn = 31;
constexpr int kOutsideChannels = 50;
std::vector<TablePort> Ports() {
    std::vector<TablePort> ports = {{kOut, 1, false, false}, {kIn, 1, true, false}, {kOutsideChannels, 1, false, false}};
    for (int port = 100; port <= 104; ++port) ports.push_back({port, 1, false, false});
    for (int port : {200, 201, 202, 205}) ports.push_back({port, 2, false, false});
    ports.push_back({203, 3, false, false});
    return ports;
}
const std::vector<int> kChannels = {100, 101, 102, 103, 104};

// "BinarySetRequest" for wordLength ports from port, with dataBytes bytes of data.
JexXmlItem BlockWrite(uint32_t deviceId, uint32_t port, uint32_t wordLength, size_t dataBytes) {
    JexXmlItem message;
    message.SetXmlText(ostrel::BinarySetRequestTemplateText());
    message.Item("DeviceId").SetU4Value(deviceId);
    message.Item("Port").SetU4Value(port);
    message.Item("WordLength").SetU4Value(wordLength);
    const std::string data(dataBytes, '\x01');
    message.Item("Data").SetData(data.data(), static_cast<int>(data.size()));
    return message;
}

// What reaches the in-process bus.
class BusRecorder {
public:
    BusRecorder() {
        bus_.SetOnMessageReceived([this](platform::Component*, std::string channelId, std::string messageId, JexXmlItem& data) {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back(channelId + "/" + messageId + "/" + std::to_string(ostrel::ReadU4Field(data, "Port")));
        });
    }
    std::vector<std::string> Received() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    JexAppEventBus bus_;
};

class JexOstrelServerSocketTest : public testing::Test {
protected:
    void SetUp() override {
        GlobalServerName = name;
        // The sockets' warnings go to a log viewer of this test's own.
        platform::SetLogViewerAddressSuffix(logSuffix);
    }
    void TearDown() override {
        peers.clear();
        sockets.clear();
        GlobalServerName.clear();
        platform::SetLogViewerAddressSuffix("");
    }

    void CreateTable(const std::vector<TablePort>& ports = Ports(), bool simulationMode = false) {
        ASSERT_TRUE(table.Create(name, ports, false, simulationMode));
    }
    // A listening socket, opened, with the filter given (none: every port), attached when the
    // table exists.
    JexOstrelServerSocket& Listen(const std::vector<int>& filter = {}) {
        sockets.push_back(std::make_unique<JexOstrelServerSocket>());
        JexOstrelServerSocket& socket = *sockets.back();
        socket.SetPort(0);
        socket.Open();
        if (!filter.empty()) socket.SetPortFilter(filter);
        EXPECT_TRUE(WaitUntil([&] { return socket.GetLocalPort() != 0; }, Bound(5000)));
        if (table.HasView()) {
            EXPECT_TRUE(WaitUntil([&] { return socket.IsAttached(); }, Bound(5000)));
        }
        return socket;
    }
    // A peer connected to the socket, once it has received its first message.
    FramedClient& Connect(JexOstrelServerSocket& socket) {
        peers.push_back(std::make_unique<FramedClient>());
        FramedClient& peer = *peers.back();
        const size_t before = socket.PeerCount();
        peer.Connect(socket.GetLocalPort());
        EXPECT_TRUE(WaitUntil([&] { return socket.PeerCount() > before && peer.received.Size() == 1; }, Bound(5000)));
        return peer;
    }
    void SetCurrent(int port, uint16_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        ASSERT_TRUE(table.WriteBlock(port, 1, bytes));
    }

    const std::string name = testsupport::UniqueName("MASTER");
    const std::string logSuffix = testsupport::UniqueName(".socketlog");
    OstrelPortTable table;
    std::vector<std::unique_ptr<JexOstrelServerSocket>> sockets;
    std::vector<std::unique_ptr<FramedClient>> peers;
};

TEST_F(JexOstrelServerSocketTest, ANewPeerReceivesTheCurrentValueOfEveryConfiguredPortInOneMessage) {
    CreateTable({{10, 1, false, false}, {20, 1, true, false}});
    SetCurrent(10, 3);
    // Also a peer that connects the moment the socket opens.
    JexOstrelServerSocket socket;
    socket.SetPort(0);
    socket.Open();
    ASSERT_TRUE(WaitUntil([&] { return socket.GetLocalPort() != 0; }, Bound(5000)));
    FramedClient peer;
    peer.Connect(socket.GetLocalPort());
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 1; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.received.Values(), (std::vector<OstrelPortValues>{{{10, 3}, {20, 0}}}));
}

TEST_F(JexOstrelServerSocketTest, BeforeTheTableExistsANewPeerGetsAnEmptySetAndItsRequestsAreDropped) {
    JexOstrelServerSocket& socket = Listen();
    FramedClient& early = Connect(socket);
    EXPECT_EQ(early.received.Values(), (std::vector<OstrelPortValues>{{}}));
    early.PostMessage(linktest::PortMessage({{kOut, 9}}));
    // Broadcasts do not depend on the table.
    socket.BroadcastPortValues({{kOut, 1}});
    ASSERT_TRUE(WaitUntil([&] { return early.received.Size() == 2; }, Bound(5000)));

    CreateTable();
    ASSERT_TRUE(WaitUntil([&] { return socket.IsAttached(); }, Bound(5000)));
    EXPECT_EQ(table.SetFlag(kOut), pt::kFlagIdle);
    FramedClient& late = Connect(socket);
    EXPECT_EQ(late.received.Values()[0].size(), Ports().size());
}

TEST_F(JexOstrelServerSocketTest, ASubServerSocketSendsOnlyItsChannelsButANewPeerStillGetsEveryPort) {
    CreateTable();
    JexOstrelServerSocket& all = Listen();
    JexOstrelServerSocket& sub = Listen(kChannels);
    FramedClient& allPeer = Connect(all);
    FramedClient& subPeer = Connect(sub);
    EXPECT_EQ(subPeer.received.Values()[0].size(), Ports().size());

    for (JexOstrelServerSocket* socket : {&all, &sub}) {
        socket->BroadcastPortValues({{kOutsideChannels, 1}, {101, 2}});
        socket->BroadcastPortValues({{kOutsideChannels, 3}});
        socket->BroadcastPortValues({}); // nothing changed: nothing sent
    }
    ASSERT_TRUE(WaitUntil([&] { return allPeer.received.Size() == 3 && subPeer.received.Size() == 3; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<OstrelPortValues> allValues = allPeer.received.Values();
    const std::vector<OstrelPortValues> subValues = subPeer.received.Values();
    EXPECT_EQ(std::vector<OstrelPortValues>(allValues.begin() + 1, allValues.end()),
              (std::vector<OstrelPortValues>{{{kOutsideChannels, 1}, {101, 2}}, {{kOutsideChannels, 3}}}));
    EXPECT_EQ(std::vector<OstrelPortValues>(subValues.begin() + 1, subValues.end()),
              (std::vector<OstrelPortValues>{{{101, 2}}, {}}));
    EXPECT_EQ(allPeer.received.Size(), 3u);
}

TEST_F(JexOstrelServerSocketTest, APeersSetRequestsBecomeRequestsForConfiguredOutputsInsideTheFilter) {
    for (const bool simulationMode : {false, true}) {
        SCOPED_TRACE(simulationMode ? "simulation" : "live");
        TearDown();
        SetUp();
        CreateTable(Ports(), simulationMode);
        JexOstrelServerSocket& sub = Listen(std::vector<int>{kOut, kIn, 100, 101, 102, 103, 104});
        FramedClient& peer = Connect(sub);
        peer.PostMessage(linktest::PortMessage({{kOut, 9}, {kIn, 8}, {kOutsideChannels, 7}, {40, 6}, {101, 0x12345}}));
        // The peer's thread applies the message under the table's lock: seen under it, it is whole.
        ASSERT_TRUE(WaitUntil([&] {
            OstrelPortTable::ScopedLock lock(table);
            return table.SetFlag(kOut) == pt::kFlagRequested;
        }, Bound(5000)));
        EXPECT_EQ(table.RequestedValue(kOut), 9);
        EXPECT_EQ(table.CurrentValue(kOut), 0) << "the device sets the value";
        EXPECT_EQ(table.SetFlag(101), pt::kFlagRequested);
        EXPECT_EQ(table.RequestedValue(101), 0x2345);
        // Inputs only in simulation mode, where they carry no input mark.
        EXPECT_EQ(table.SetFlag(kIn), simulationMode ? pt::kFlagRequested : pt::kFlagIdle);
        EXPECT_EQ(table.SetFlag(kOutsideChannels), pt::kFlagIdle);
        EXPECT_EQ(table.SetFlag(40), pt::kFlagIdle);
        EXPECT_EQ(table.RequestedValue(40), 0);
    }
}

// A peer that sends its last requests and closes at once has every one applied: they had all
// arrived before the close, and the connection's reader takes what it holds before it goes. So
// for peers that close without reading a byte (as a one-shot tool would), and for one whose
// frames still wait for the reader in their thousands when it closes.
TEST_F(JexOstrelServerSocketTest, APeerThatClosesRightAfterItsRequestsHasEveryOneApplied) {
    constexpr int kFirst = 1000;
    constexpr int kOneShots = 10;
    constexpr int kCount = 3000;
    std::vector<TablePort> ports;
    for (int port = kFirst; port < kFirst + kCount; ++port) ports.push_back({port, 1, false, false});
    CreateTable(ports);
    JexOstrelServerSocket& socket = Listen();
    for (int i = 0; i < kOneShots; ++i) {
        sockettest::Plain peer;
        ASSERT_TRUE(peer.Connect(socket.GetLocalPort()));
        const linktest::Bytes frame = linktest::FrameOf(linktest::PortMessage({{kFirst + i, 7}}));
        ASSERT_TRUE(peer.SendAll(frame.data(), frame.size()));
    }
    {
        linktest::Bytes frames;
        for (int i = kOneShots; i < kCount; ++i) {
            const linktest::Bytes frame = linktest::FrameOf(linktest::PortMessage({{kFirst + i, 5}}));
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        sockettest::Plain peer;
        ASSERT_TRUE(peer.Connect(socket.GetLocalPort()));
        ASSERT_TRUE(peer.SendAll(frames.data(), frames.size()));
    }
    const auto requested = [&] {
        OstrelPortTable::ScopedLock lock(table);
        int count = 0;
        for (int port = kFirst; port < kFirst + kCount; ++port) count += table.SetFlag(port) == pt::kFlagRequested;
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return requested() == kCount; }, Bound(10000))) << requested() << " of " << kCount;
    EXPECT_TRUE(WaitUntil([&] { return socket.PeerCount() == 0; }, Bound(10000)));
}

TEST_F(JexOstrelServerSocketTest, OnlyABlockWriteTheRoutingAcceptsMarksItsPortsAndReachesTheBus) {
    CreateTable();
    BusRecorder bus;
    JexOstrelServerSocket& all = Listen();
    JexOstrelServerSocket& sub = Listen(kChannels);
    FramedClient& peer = Connect(all);
    FramedClient& subPeer = Connect(sub);

    struct Refused {
        const char* why;
        FramedClient* peer;
        JexXmlItem message;
    };
    const std::vector<Refused> refused = {
        {"no word", &peer, BlockWrite(2, 200, 0, 2)},
        {"data too short", &peer, BlockWrite(2, 200, 3, 5)},
        {"last end of another device", &peer, BlockWrite(2, 200, 4, 8)},
        {"last end not configured", &peer, BlockWrite(2, 204, 2, 4)},
        {"first end not configured", &peer, BlockWrite(2, 199, 2, 4)},
        {"another device in the message", &peer, BlockWrite(1, 200, 3, 6)},
        {"past the table", &peer, BlockWrite(2, 99999, 2, 4)},
        {"an input", &peer, BlockWrite(1, kIn, 1, 2)},
        {"last end an input", &peer, BlockWrite(1, kOut, 2, 4)},
        {"a word count that wraps", &peer, BlockWrite(2, 200, 0xFFFFFFFF, 8)},
        // Both ends are device 1's, so the routing would take it.
        {"outside the sub-server's channels", &subPeer, BlockWrite(1, kOutsideChannels, 51, 102)},
        {"carrying 4 KiB more than its data", &peer, [] {
             JexXmlItem heavy = BlockWrite(2, 205, 1, 2);
             JexXmlItem& extra = heavy.AddItem();
             extra.SetTagName("Extra");
             extra.SetType(JexXmlItem::TypeB);
             const std::string bytes(4200, '\x02');
             extra.SetData(bytes.data(), static_cast<int>(bytes.size()));
             return heavy;
         }()},
        {"a block read", &peer, [] {
             JexXmlItem read = BlockWrite(2, 200, 3, 6);
             read.Item("Name").SetString("BinaryGetRequest");
             return read;
         }()},
    };
    for (const Refused& r : refused) r.peer->PostMessage(r.message);
    // Each peer's messages are handled in order: once its last one is through, so are the rest.
    peer.PostMessage(BlockWrite(2, 200, 3, 6));
    subPeer.PostMessage(BlockWrite(1, 100, 5, 10));
    ASSERT_TRUE(WaitUntil([&] { return bus.Received().size() == 2; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> received = bus.Received();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"Ostrel/BinarySetRequest/100", "Ostrel/BinarySetRequest/200"}));
    for (int port : {100, 101, 102, 103, 104, 200, 201, 202}) EXPECT_EQ(table.SetFlag(port), pt::kFlagBlockWrite) << port;
    for (int port : {kOut, kIn, kOutsideChannels, 199, 203, 204, 205, 99999})
        EXPECT_EQ(table.SetFlag(port), pt::kFlagIdle) << port;
}

// A peer's block over an input is refused as its single sets are, but in simulation mode, where
// inputs carry no input mark.
TEST_F(JexOstrelServerSocketTest, APeersBlockWriteOverAnInputIsTakenOnlyInSimulationMode) {
    for (const bool simulationMode : {false, true}) {
        SCOPED_TRACE(simulationMode ? "simulation" : "live");
        TearDown();
        SetUp();
        CreateTable(Ports(), simulationMode);
        BusRecorder bus;
        FramedClient& peer = Connect(Listen());
        peer.PostMessage(BlockWrite(1, kOut, 2, 4));
        peer.PostMessage(BlockWrite(2, 200, 3, 6)); // handled after it
        ASSERT_TRUE(WaitUntil([&] { return !bus.Received().empty() && bus.Received().back().ends_with("/200"); },
                              Bound(5000)));
        EXPECT_EQ(bus.Received().size(), simulationMode ? 2u : 1u);
        EXPECT_EQ(table.SetFlag(kIn), simulationMode ? pt::kFlagBlockWrite : pt::kFlagIdle);
    }
}

// A peer's block shows at once on the write-only ports, as a local writer's block does: no read
// of the equipment ever shows their values, so this table and its peers would keep the old ones.
TEST_F(JexOstrelServerSocketTest, APeersBlockWriteShowsItsValuesOnTheWriteOnlyPorts) {
    CreateTable({{200, 2, false, true}, {201, 2, false, false}, {202, 2, false, true}});
    BusRecorder bus;
    FramedClient& peer = Connect(Listen());
    peer.PostMessage(BlockWrite(2, 200, 3, 6));
    ASSERT_TRUE(WaitUntil([&] { return bus.Received().size() == 1; }, Bound(5000)));
    for (int port : {200, 201, 202}) EXPECT_EQ(table.SetFlag(port), pt::kFlagBlockWrite) << port;
    EXPECT_EQ(table.CurrentValue(200), 0x0101);
    EXPECT_EQ(table.CurrentValue(201), 0) << "a read shows it";
    EXPECT_EQ(table.CurrentValue(202), 0x0101);
}

TEST_F(JexOstrelServerSocketTest, TwoPeersReceiveEveryBroadcastAndOneThatLeavesIsRemovedBeforeItGoes) {
    CreateTable();
    JexOstrelServerSocket& socket = Listen();
    FramedClient& staying = Connect(socket);
    Connect(socket);
    // Broadcasts from another thread while the second peer goes.
    std::atomic<bool> stop{false};
    std::atomic<uint16_t> sent{0};
    std::thread cycle([&] {
        for (uint16_t value = 1; !stop && value < 2000; ++value) {
            socket.BroadcastPortValues({{kOut, value}});
            sent = value;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return peers[1]->received.Size() > 5; }, Bound(5000)));
    peers.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return socket.PeerCount() == 1; }, Bound(5000)));
    const uint16_t afterwards = sent + 5;
    ASSERT_TRUE(WaitUntil([&] { return sent >= afterwards; }, Bound(5000)));
    stop = true;
    cycle.join();
    // Every broadcast reached the peer that stayed, in order.
    ASSERT_TRUE(WaitUntil([&] { return staying.received.Size() == 1u + sent; }, Bound(5000)));
    const std::vector<OstrelPortValues> values = staying.received.Values();
    for (uint32_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i], (OstrelPortValues{{kOut, i}}));
}

// The local port of a socket, 0 when it has none.
uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) return 0;
    return ntohs(address.sin_port);
}

// This process's socket bound to serverPort whose peer is clientPort: the server's end of that
// connection; -1 when there is none.
int ServerEndOf(uint16_t serverPort, uint16_t clientPort) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (LocalPort(fd) != serverPort || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == clientPort) return fd;
    }
    return -1;
}

TEST_F(JexOstrelServerSocketTest, APeerThatNeverReadsIsDroppedWithoutDelayingTheOther) {
    CreateTable();
    testsupport::LogViewerRecorder log;
    JexOstrelServerSocket& socket = Listen();
    // Broadcasts of 2,000 changed ports, about 60 KB each. A peer's queue holds one broadcast
    // besides the one being sent, not two.
    PortValueMap changes;
    for (int port = 0; port < 2000; ++port) changes[port] = 0;
    const auto broadcastBytes =
        static_cast<uint64_t>(OstrelItemCodec::GetEncodedSize(OstrelPortSetRequest().BuildTableValues(changes)));
    socket.SetPeerQueueLimit(broadcastBytes * 3 / 2);
    FramedClient& reading = Connect(socket);

    // The silent peer's connection holds a few KB, as a slow link would: a small receive window
    // at its end, a small send buffer at the server's. The server's send blocks in the first
    // broadcast, and by the third its queue has passed the limit.
    const int silentFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silentFd, 0);
    sockettest::Plain silent(silentFd);
    const int smallBuffer = 4096;
    ASSERT_EQ(::setsockopt(silentFd, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(socket.GetLocalPort());
    ASSERT_EQ(::connect(silentFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(WaitUntil([&] { return socket.PeerCount() == 2; }, Bound(5000)));
    const int serverEnd = ServerEndOf(socket.GetLocalPort(), LocalPort(silentFd));
    ASSERT_GE(serverEnd, 0);
    ASSERT_EQ(::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer), 0);

    // A peer held up by the stalled one would wait for its send time-out; the reading one has
    // every broadcast promptly.
    const std::chrono::milliseconds sendTimeout(JexPeerSocket::kSendTimeoutMs);
    const auto prompt = std::min(Bound(1000), sendTimeout * 4 / 5);
    const auto start = std::chrono::steady_clock::now();
    int broadcasts = 0;
    while (broadcasts < 10 && socket.PeerCount() == 2) {
        ++broadcasts;
        for (auto& entry : changes) entry.second = broadcasts;
        const auto sentAt = std::chrono::steady_clock::now();
        socket.BroadcastPortValues(changes);
        ASSERT_TRUE(WaitUntil([&] { return reading.received.Size() == 1u + broadcasts; }, Bound(5000)));
        EXPECT_LT(std::chrono::steady_clock::now() - sentAt, prompt) << "broadcast " << broadcasts;
    }
    ASSERT_TRUE(WaitUntil([&] { return socket.PeerCount() == 1; }, Bound(5000)));
    // The queue's limit dropped it: the send time-out needs 3000 ms without progress, which
    // had not passed since the first broadcast.
    EXPECT_LT(std::chrono::steady_clock::now() - start, sendTimeout) << broadcasts << " broadcasts";
    EXPECT_TRUE(silent.WaitClosed(static_cast<int>(Bound(5000).count())));
    // The operator can tell why the peer's server connects again.
    const std::string warning = "Warning! The peer reads too slowly: ";
    ASSERT_TRUE(WaitUntil([&] { return !log.Warnings("IOServerLog", warning).empty(); }, Bound(5000)));
    const std::vector<std::string> warnings = log.Warnings("IOServerLog", warning);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos,
              warnings[0].find(" bytes waited to be sent to it; they are dropped and the connection is closed."));
}

// A socket told to serve no port (a sub-server whose channels leave the table) sends a peer
// nothing, not even the full set, and takes none of its requests.
TEST_F(JexOstrelServerSocketTest, ASocketThatServesNoPortSendsNothingAndTakesNoRequest) {
    CreateTable();
    JexOstrelServerSocket& none = Listen();
    none.ServeNoPort();
    JexOstrelServerSocket& all = Listen();
    BusRecorder bus;
    FramedClient peer;
    peer.Connect(none.GetLocalPort());
    ASSERT_TRUE(WaitUntil([&] { return none.PeerCount() == 1 && peer.IsConnected(); }, Bound(5000)));
    none.BroadcastPortValues({{kOut, 1}, {101, 2}});
    peer.PostMessage(linktest::PortMessage({{kOut, 9}, {101, 4}}));
    peer.PostMessage(BlockWrite(2, 200, 3, 6));
    // The other socket serves, so the cycle of this process runs meanwhile.
    FramedClient& served = Connect(all);
    all.BroadcastPortValues({{kOut, 1}});
    ASSERT_TRUE(WaitUntil([&] { return served.received.Size() == 2; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.received.Size(), 0u);
    for (int port : {kOut, 101, 200, 201, 202}) EXPECT_EQ(table.SetFlag(port), pt::kFlagIdle) << port;
    EXPECT_TRUE(bus.Received().empty());
}

// Whether the server's log has a warning holding the text.
bool Logged(testsupport::LogViewerRecorder& log, const std::string& text) {
    return !log.Warnings("IOServerLog", text).empty();
}

// A peer's block write waits while the in-process bus holds its limit of undelivered messages
// (here the delivery is held up by a handler); one that finds no room in time is dropped before
// its ports are marked, with a warning, and the next goes through once the bus delivers again.
TEST_F(JexOstrelServerSocketTest, ABlockWriteWaitsForRoomOnTheBusAndIsDroppedUnmarkedWhenNoneComes) {
    CreateTable();
    testsupport::LogViewerRecorder log;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            if (!done) promise.set_value();
            done = true;
        }
        ~Release() { (*this)(); }
    } releaseAtEnd{release};
    std::atomic<int> delivered{0};
    JexAppEventBus holdingUp;
    holdingUp.SetOnMessageReceived([&](platform::Component*, std::string, std::string, JexXmlItem&) {
        if (delivered++ == 0) released.wait();
    });
    BusRecorder bus;
    JexOstrelServerSocket& socket = Listen();
    FramedClient& peer = Connect(socket);

    peer.PostMessage(BlockWrite(2, 200, 1, 2));
    ASSERT_TRUE(WaitUntil([&] { return delivered == 1; }, Bound(5000)));
    for (size_t i = 0; i < JexOstrelServerSocket::kMaxQueuedBusMessages; ++i) peer.PostMessage(BlockWrite(2, 201, 1, 2));
    peer.PostMessage(BlockWrite(2, 202, 1, 2));
    ASSERT_TRUE(WaitUntil([&] { return Logged(log, "Warning! BinarySetRequest of a peer dropped: the bus took none for 1000 ms."); },
                          Bound(5000)));
    EXPECT_EQ(table.SetFlag(202), pt::kFlagIdle);

    releaseAtEnd();
    peer.PostMessage(BlockWrite(2, 205, 1, 2));
    ASSERT_TRUE(WaitUntil([&] { return bus.Received().size() == 2 + JexOstrelServerSocket::kMaxQueuedBusMessages; },
                          Bound(5000)));
    const std::vector<std::string> received = bus.Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "Ostrel/BinarySetRequest/201"),
              static_cast<long>(JexOstrelServerSocket::kMaxQueuedBusMessages));
    EXPECT_EQ(std::count(received.begin(), received.end(), "Ostrel/BinarySetRequest/202"), 0);
    EXPECT_EQ(received.back(), "Ostrel/BinarySetRequest/205");
    EXPECT_EQ(table.SetFlag(205), pt::kFlagBlockWrite);
    EXPECT_EQ(table.SetFlag(202), pt::kFlagIdle);
}

// One byte a second after a valid header, on the test's tick: the frame never falls silent for
// 3 s, but gets far less than 1 KiB in 30 s, so its connection is closed, with a warning in the
// server's log.
TEST_F(JexOstrelServerSocketTest, AFrameThatTricklesInAByteASecondLosesItsConnectionWithin40Seconds) {
    testsupport::LogViewerRecorder log;
    testsupport::FakeTick tick(100000);
    JexOstrelServerSocket& socket = Listen();
    sockettest::Plain trickler;
    ASSERT_TRUE(trickler.Connect(socket.GetLocalPort()));
    ASSERT_TRUE(WaitUntil([&] { return socket.PeerCount() == 1; }, Bound(5000)));
    const uint8_t header[5] = {0xFF, 0x00, 0x10, 0x00, 0x00}; // 4096 bytes to come
    ASSERT_TRUE(trickler.SendAll(header, sizeof header, 1000));
    int seconds = 0;
    bool closed = false;
    for (; seconds < 45 && !closed; ++seconds) {
        tick.Advance(1000);
        const uint8_t byte = 0x00;
        ASSERT_TRUE(trickler.SendAll(&byte, 1, 1000));
        // Time for the byte to arrive and the reader to look at it.
        closed = trickler.WaitClosed(30);
    }
    if (!closed) closed = trickler.WaitClosed(static_cast<int>(Bound(2000).count()));
    EXPECT_TRUE(closed);
    EXPECT_LE(seconds, 40);
    EXPECT_GE(seconds, 29);
    EXPECT_TRUE(WaitUntil([&] { return socket.PeerCount() == 0; }, Bound(5000)));
    const std::string warning = "Warning! A frame came slower than 1024 bytes in 30 s; connection dropped.";
    ASSERT_TRUE(WaitUntil([&] { return Logged(log, warning); }, Bound(5000)));
}

} // namespace
