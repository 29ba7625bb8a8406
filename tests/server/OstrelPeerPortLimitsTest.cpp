// A server process's peer port probed as an attacker on the network would: hostile frames, a
// flood of connections, many connections holding large partial frames. The server's resident
// memory is read from /proc/<pid>; meanwhile a legitimate peer must be served. Every test sends
// a bounded amount over loopback and ends in seconds.
#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelPortSetRequest.h"
#include "server/OstrelPortTable.h"
#include "tests/common/HostileItems.h"
#include "tests/server/FramedSocketTestClasses.h"
#include "tests/server/LinkFrameTestSupport.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"
#include "transport/JexCommonServerSocket.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using linktest::Bytes;
using linktest::FramedClient;
using ostrel::OstrelPortTable;
using ostrel::PublishRule;
using servertest::ServerLog;
using servertest::ServerProcess;
using servertest::ServerSettings;
using servertest::ServerXml;
using sockettest::Plain;
using testsupport::TimingSlack;
using testsupport::WaitUntil;
namespace pt = ostrel::port_table;

constexpr long long kMiB = 1024 * 1024;

std::chrono::milliseconds Bound(long ms) { return std::chrono::milliseconds(ms * TimingSlack()); }

// A field of /proc/<pid>/status in bytes ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
long long StatusBytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

// From now on the peak (VmHWM) counts from the present resident memory.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Sanitizers keep freed memory in quarantine and pad every block: the figures hold for the
// normal build.
bool MemoryIsMeasured() { return !testsupport::kUnderSanitizer; }

// A frame whose payload is an empty name and the item.
Bytes FrameOfItem(const Bytes& item) {
    Bytes payload{0x00};
    payload.insert(payload.end(), item.begin(), item.end());
    return linktest::FrameAround(payload);
}

// Device 1 owns input 10 and outputs 20 to 29.
std::vector<servertest::Device> Devices() { return {{"DEV1", "DCON", 1, {{10}}, {{20, 10}}}}; }

class OstrelPeerPortLimitsTest : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<ServerProcess>("LLIMIT", ServerXml{"Passive", "NO", ServerSettings(port), Devices()},
                                                 log.Suffix());
        server->Start();
        ASSERT_TRUE(device.Attach(server->Name(), 1));
        ASSERT_TRUE(view.Attach(server->Name()));
    }

    // The device publishes a new value of input 10; true once the peer has it, within a second.
    bool ServedWithinASecond(FramedClient& peer) {
        const uint32_t value = ++inputValue;
        device.Publish({{10, value}}, platform::GetTickCount64Bit(), PublishRule::Device);
        return WaitUntil(
            [&] {
                const std::vector<OstrelPortValues> values = peer.received.Values();
                for (auto it = values.rbegin(); it != values.rend(); ++it)
                    if (auto found = it->find(10); found != it->end()) return found->second == value;
                return false;
            },
            Bound(1000));
    }

    // Connects a legitimate peer and, once it has its first message, counts the server's peak
    // memory from its resident memory now (baseline).
    void ConnectAndMeasureFromHere(FramedClient& peer, long long& baseline) {
        peer.Connect(port);
        ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 1; }, Bound(5000)));
        ResetPeak(server->Pid());
        baseline = testsupport::ResidentBytes(server->Pid());
    }

    const uint16_t port = sockettest::UnusedPort();
    ServerLog log;
    std::unique_ptr<ServerProcess> server;
    OstrelPortTable device;
    OstrelPortTable view;
    uint32_t inputValue = 0;
};

// Frames that once took gigabytes: lists nested 64 deep, each claiming as many children as the
// bytes left could hold, at 256 KiB and 16 MiB; 16 MiB of tiny items; the heaviest list of tiny
// items the budget still decodes; a message "Name" whose text would be hundreds of megabytes (a
// long array of floats, a deep list of lists). Each is followed by a set request on the same
// connection, which shows that the frame was taken and the connection kept.
TEST_F(OstrelPeerPortLimitsTest, HostileFramesRaiseTheServersMemoryByLessThan256MiBWhileAPeerIsServed) {
    FramedClient peer;
    long long baseline = 0;
    ASSERT_NO_FATAL_FAILURE(ConnectAndMeasureFromHere(peer, baseline));
    const pid_t pid = server->Pid();

    struct Case {
        const char* what;
        Bytes item;
    };
    const Case cases[] = {
        {"nested counts in 256 KiB", itemtest::NestedCounts(256 * 1024)},
        {"nested counts in 16 MiB", itemtest::NestedCounts(16 * kMiB - 1)},
        {"16 MiB of tiny items", itemtest::TinyItems(4 * 1024 * 1024 - 2)},
        {"1.9 million tiny items", itemtest::TinyItems(1900000)},
        // A message's "Name" read as text: these would make hundreds of megabytes of it.
        {"a name of 2 million floats", itemtest::NameOfFloats(2000000)},
        {"a name of lists 63 deep around 1.8 million", itemtest::NameOfDeepLists(62, 1800000)},
    };
    int output = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plain attacker;
        ASSERT_TRUE(attacker.Connect(port));
        const Bytes frame = FrameOfItem(c.item);
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            attacker.SendAll(frame.data(), frame.size(), 5000);
            const Bytes request = linktest::FrameOf(linktest::PortMessage({{static_cast<uint32_t>(output), 7}}));
            attacker.SendAll(request.data(), request.size(), 5000);
            sent = true;
        });
        // The peer is served while the frame arrives and is decoded.
        do {
            EXPECT_TRUE(ServedWithinASecond(peer));
        } while (!sent);
        sender.join();
        EXPECT_TRUE(WaitUntil([&] { return view.SetFlag(output) == pt::kFlagRequested; }, Bound(5000)));
        EXPECT_EQ(view.RequestedValue(output), 7);
        ++output;
    }
    const long long peak = StatusBytes(pid, "VmHWM:") - baseline;
    std::printf("[ memory ] server resident %lld MiB, peak growth %lld MiB\n", baseline / kMiB, peak / kMiB);
    if (MemoryIsMeasured()) {
        EXPECT_LT(peak, 256 * kMiB);
    }
    EXPECT_TRUE(ServedWithinASecond(peer));
}

// Each connection has a reader of its own, and a large frame is decoded outside the connections'
// receive budget: eight connections sending the heaviest frame the budget still decodes, all at
// once, are taken in turn, so the server's memory grows as for a few of them, not for eight; the
// set request each sends after its frame is applied.
TEST_F(OstrelPeerPortLimitsTest, HeavyFramesOfEightConnectionsAtOnceAreTakenInTurn) {
    FramedClient peer;
    long long baseline = 0;
    ASSERT_NO_FATAL_FAILURE(ConnectAndMeasureFromHere(peer, baseline));
    const pid_t pid = server->Pid();
    const Bytes frame = FrameOfItem(itemtest::TinyItems(1900000));
    std::vector<Plain> senders(8);
    for (Plain& sender : senders) ASSERT_TRUE(sender.Connect(port));
    std::vector<std::thread> threads;
    std::atomic<int> sent{0};
    for (size_t i = 0; i < senders.size(); ++i)
        threads.emplace_back([&, i] {
            const Bytes request = linktest::FrameOf(linktest::PortMessage({{static_cast<uint32_t>(20 + i), 9}}));
            if (senders[i].SendAll(frame.data(), frame.size(), 20000) &&
                senders[i].SendAll(request.data(), request.size(), 20000))
                ++sent;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(sent, 8);
    for (int output = 20; output < 28; ++output) {
        EXPECT_TRUE(WaitUntil([&] { return view.SetFlag(output) == pt::kFlagRequested; }, Bound(20000))) << output;
        EXPECT_EQ(view.RequestedValue(output), 9) << output;
    }
    const long long peak = StatusBytes(pid, "VmHWM:") - baseline;
    std::printf("[ memory ] server resident %lld MiB, peak growth %lld MiB\n", baseline / kMiB, peak / kMiB);
    if (MemoryIsMeasured()) {
        EXPECT_LT(peak, 512 * kMiB);
    }
    EXPECT_TRUE(ServedWithinASecond(peer));
}

// Reads one frame from a plain connection and decodes its item; false when none came in time.
bool ReceiveFrame(Plain& connection, JexXmlItem& message, int timeoutMs) {
    const std::string header = connection.Receive(5, timeoutMs);
    if (header.size() != 5 || static_cast<uint8_t>(header[0]) != 0xFF) return false;
    uint32_t length = 0;
    for (int i = 4; i >= 1; --i) length = length << 8 | static_cast<uint8_t>(header[i]);
    const std::string payload = connection.Receive(length, timeoutMs);
    if (payload.size() != length || length == 0) return false;
    const Bytes bytes(payload.begin(), payload.end());
    return linktest::Decode(bytes, message, nullptr, 1 + static_cast<uint8_t>(payload[0]));
}

// Room for the test's 1000 connections and the server's.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= 4096) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// 1000 connection attempts, each held open. A peer that connects while they come gets its full
// set within a second; the first 64 connections are served and every later one is closed at
// once, with one warning; a peer connected before is served throughout. Connections made and
// dropped again as fast as they come then keep neither peer waiting long.
TEST_F(OstrelPeerPortLimitsTest, AThousandConnectionAttemptsPassNeitherTheLimitNorKeepAPeerWaiting) {
    RaiseDescriptorLimit();
    FramedClient established;
    established.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return established.received.Size() == 1; }, Bound(5000)));

    std::vector<Plain> attempts(1000);
    std::atomic<int> made{0};
    std::atomic<bool> newcomerIn{false};
    std::thread flood([&] {
        for (Plain& attempt : attempts) {
            // The newcomer comes after the 30th, and then the flood goes on.
            while (made == 30 && !newcomerIn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            attempt.Connect(port);
            ++made;
        }
    });
    while (made < 30) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Plain newcomer;
    const auto connecting = std::chrono::steady_clock::now();
    ASSERT_TRUE(newcomer.Connect(port));
    newcomerIn = true;
    JexXmlItem fullSet;
    const bool served = ReceiveFrame(newcomer, fullSet, static_cast<int>(Bound(5000).count()));
    const auto waited = std::chrono::steady_clock::now() - connecting;
    const int madeMeanwhile = made;
    ASSERT_TRUE(served);
    EXPECT_EQ(OstrelPortSetRequest::Read(fullSet).size(), 11u);
    EXPECT_LT(waited, Bound(1000)) << madeMeanwhile << " attempts made by then";
    std::printf("[ flood ] full set after %lld ms, %d of 1000 attempts made by then\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                madeMeanwhile);
    do {
        EXPECT_TRUE(ServedWithinASecond(established));
    } while (made < 1000);
    flood.join();

    // Established, 29 of the flood, the newcomer and 33 more: 64. The rest are closed at once.
    int closedAtOnce = 0;
    for (Plain& attempt : attempts)
        if (attempt.WaitClosed(static_cast<int>(Bound(20).count()))) ++closedAtOnce;
    EXPECT_EQ(closedAtOnce, 1000 - 62);
    const std::string warning = "Warning! Port " + std::to_string(port) + " has 64 connections; further connections are closed.";
    EXPECT_EQ(log.Count(warning), 1u);
    EXPECT_TRUE(ServedWithinASecond(established));
    attempts.clear();
    newcomer.Close();

    // Connections made and dropped at once: the established peer keeps being served, and a new
    // peer still gets its full set.
    std::atomic<int> churned{0};
    std::thread churn([&] {
        for (; churned < 1000; ++churned) {
            Plain connection;
            if (connection.Connect(port)) connection.Reset();
        }
    });
    do {
        EXPECT_TRUE(ServedWithinASecond(established));
    } while (churned < 200);
    FramedClient late;
    late.Connect(port);
    EXPECT_TRUE(WaitUntil([&] { return late.received.Size() >= 1; }, Bound(5000)));
    while (churned < 1000) EXPECT_TRUE(ServedWithinASecond(established));
    churn.join();
}

// 40 connections each send 15 MiB of one frame: together they would hold 600 MiB, but their
// unread bytes share a budget of 256 MiB, and the connections that would pass it are dropped with
// a warning. Once they close, the server's memory comes back. A connection whose part got through
// keeps its frame pending with a byte now and then, as an attacker would; and four senders take
// the connections in turn, so that each part goes through quickly. On a busy machine, forty parts
// at once crawl, and the reader drops a part whose sender fell silent for its 3 s: the budget
// would never fill.
TEST_F(OstrelPeerPortLimitsTest, FortyConnectionsEachSending15MiBOfAFrameGiveTheirMemoryBackOnceClosed) {
    const pid_t pid = server->Pid();
    const long long baseline = testsupport::ResidentBytes(pid);
    ResetPeak(pid);
    const uint32_t announced = 16 * 1024 * 1024 - 1;
    const uint8_t header[5] = {0xFF, static_cast<uint8_t>(announced), static_cast<uint8_t>(announced >> 8),
                               static_cast<uint8_t>(announced >> 16), static_cast<uint8_t>(announced >> 24)};
    const Bytes part(15 * kMiB, 0x00);
    std::vector<Plain> senders(40);
    for (Plain& sender : senders) ASSERT_TRUE(sender.Connect(port));
    std::atomic<int> complete{0};
    std::atomic<bool> warned{false};
    std::mutex keptLock;
    std::vector<Plain*> kept; // connections whose part got through
    std::vector<std::thread> threads;
    for (size_t first = 0; first < 4; ++first)
        threads.emplace_back([&, first] {
            for (size_t i = first; i < senders.size() && !warned; i += 4) {
                Plain& sender = senders[i];
                if (!sender.SendAll(header, sizeof header, 3000) || !sender.SendAll(part.data(), part.size(), 3000))
                    continue;
                ++complete;
                std::lock_guard<std::mutex> guard(keptLock);
                kept.push_back(&sender);
            }
        });
    threads.emplace_back([&] {
        // Well within the reader's 3 s wait for the rest of a payload; 150 bytes at most on each.
        const uint8_t more = 0x00;
        while (!warned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::lock_guard<std::mutex> guard(keptLock);
            std::erase_if(kept, [&](Plain* sender) { return !sender->SendAll(&more, 1, 100); });
        }
    });
    const bool dropped =
        WaitUntil([&] { return log.Count("Unread bytes of all connections would pass their limit") >= 1; }, Bound(45000));
    warned = true;
    for (std::thread& thread : threads) thread.join();
    const long long peak = StatusBytes(pid, "VmHWM:") - baseline;
    EXPECT_TRUE(dropped) << "the server's warnings:\n" << log.Warnings();
    EXPECT_LT(complete, 40);

    senders.clear();
    const auto closed = std::chrono::steady_clock::now();
    long long after = 0;
    const bool back = WaitUntil(
        [&] {
            after = testsupport::ResidentBytes(pid);
            return !MemoryIsMeasured() || after <= baseline + 64 * kMiB;
        },
        Bound(5000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    std::printf("[ memory ] server resident %lld MiB before, peak growth %lld MiB, %lld MiB %lld ms after closing;"
                " %d of 40 frames sent whole\n",
                baseline / kMiB, peak / kMiB, after / kMiB, static_cast<long long>(waited.count()), complete.load());
    if (MemoryIsMeasured()) {
        EXPECT_TRUE(back);
        EXPECT_LT(waited, std::chrono::milliseconds(5000));
        EXPECT_LT(peak, 320 * kMiB);
    }
}

// A block write of one value to output `port` of device 1, as a client sends it.
JexXmlItem BlockWrite(uint32_t port, uint16_t value) {
    JexXmlItem message;
    message.SetXmlText(ostrel::BinarySetRequestTemplateText());
    message.Item("DeviceId").SetU4Value(1);
    message.Item("Port").SetU4Value(port);
    message.Item("WordLength").SetU4Value(1);
    const uint8_t data[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    JexXmlItem& field = message.Item("Data");
    field.SetType(JexXmlItem::TypeB);
    field.SetData(data, 2);
    return message;
}

// Block writes are passed on to the devices through the in-process bus. Four connections send
// writes that carry 100,000 empty items besides their one value, four more plain writes, as
// fast as the server takes them, for 3 s: the first kind is refused before its ports are marked,
// the second is held back while the bus's queue is full. So what the flood costs is the
// connections' unread bytes, which their budget bounds (on a machine with many processors the
// senders outrun the server and fill it), and a working set that does not grow with the flood;
// a write sent after the flood reaches the bus at once (not behind a backlog of millions).
TEST_F(OstrelPeerPortLimitsTest, AFloodOfBlockWritesIsHeldBackAndOnesCarryingMoreThanTheirDataAreRefused) {
    FramedClient peer;
    long long baseline = 0;
    ASSERT_NO_FATAL_FAILURE(ConnectAndMeasureFromHere(peer, baseline));
    const pid_t pid = server->Pid();

    Bytes heavy;
    itemtest::AppendListHead(heavy, 2);
    const Bytes write20 = linktest::Encode(BlockWrite(20, 1));
    heavy.insert(heavy.end(), write20.begin(), write20.end());
    const Bytes items = itemtest::TinyItems(100000);
    heavy.insert(heavy.end(), items.begin(), items.end());
    const Bytes heavyFrame = FrameOfItem(heavy);
    const Bytes plainFrame = linktest::FrameOf(BlockWrite(21, 2));

    std::vector<Plain> senders(8);
    for (Plain& sender : senders) ASSERT_TRUE(sender.Connect(port));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<long> heavySent{0}, plainSent{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < senders.size(); ++i)
        threads.emplace_back([&, i] {
            const Bytes& frame = i % 2 == 0 ? heavyFrame : plainFrame;
            std::atomic<long>& sent = i % 2 == 0 ? heavySent : plainSent;
            for (long n = 0; n < 10000000 && std::chrono::steady_clock::now() < until; ++n) {
                if (!senders[i].SendAll(frame.data(), frame.size(), 500)) break;
                ++sent;
            }
        });
    while (std::chrono::steady_clock::now() < until) EXPECT_TRUE(ServedWithinASecond(peer));
    for (std::thread& thread : threads) thread.join();
    senders.clear();
    const long long peak = StatusBytes(pid, "VmHWM:") - baseline;
    std::printf("[ memory ] server resident %lld MiB, peak growth %lld MiB; %ld heavy and %ld plain writes sent\n",
                baseline / kMiB, peak / kMiB, heavySent.load(), plainSent.load());
    EXPECT_GT(heavySent, 0);
    EXPECT_GT(plainSent, 0);
    if (MemoryIsMeasured()) {
        // The unread bytes, a stream's move into a buffer twice its size, the working set.
        EXPECT_LT(peak, static_cast<long long>(JexCommonServerSocket::kReceiveBudget) + 128 * kMiB);
    }

    // The heavy writes marked nothing; one sent now is marked and passed on at once. A program
    // reads the device's bus from now on: for one that takes nothing the bus gives the marks of
    // what it drops back at its time-out, which may come at any moment after the flood.
    EXPECT_EQ(view.SetFlag(20), pt::kFlagIdle);
    testsupport::ReadyChild reader("ostrel_bus_party",
                                   {"role=device", "id=" + ostrel::DeviceBusId(server->Name(), "DEV1"), "{ready}"});
    ASSERT_TRUE(reader.WaitReady());
    EXPECT_TRUE(WaitUntil([&] { return log.Count("Warning! BinarySetRequest of a peer refused: 700121 bytes for 1 ports.") >= 1; }, Bound(5000)))
        << log.Warnings();
    Plain late;
    ASSERT_TRUE(late.Connect(port));
    const Bytes lateFrame = linktest::FrameOf(BlockWrite(25, 3));
    ASSERT_TRUE(late.SendAll(lateFrame.data(), lateFrame.size(), 5000));
    EXPECT_TRUE(WaitUntil([&] { return view.SetFlag(25) == pt::kFlagBlockWrite; }, Bound(2000)));
    EXPECT_TRUE(ServedWithinASecond(peer));
    reader.Process().Kill(SIGTERM); // in order, its kernel objects with it
    EXPECT_EQ(reader.Wait(), 0);
}

} // namespace
