// Client and device programs as real processes. Around a table the test creates as the server:
// a client's set reaches the owning device at once and its echo is read back, the owner takes
// it within one wait when another device is woken instead, a device started first attaches as
// soon as the table exists, a device goes on after a server restart, error codes travel from
// device to client. With the server object in between: block requests travel from the client
// over the server's routing to the device, also from four clients writing at once.
#include "server/OstrelPortTable.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfBusTestKit.h"
#include "transport/JexMmfEventBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostrel::OstrelPortTable;
using ostrel::TablePort;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPort1 = 120; // device 1's outputs: 120 to 122
constexpr int kPort2 = 130; // device 2's output
// Device 3's outputs, one block of kBurstWords ports for each of kBurstClients clients.
constexpr int kBurstPort = 1000;
constexpr int kBurstClients = 4;
constexpr int kBurstWords = 1500;
constexpr int kBurstCount = 250;
const std::vector<TablePort> kPorts = {
    {kPort1, 1, false, false}, {kPort1 + 1, 1, false, false}, {kPort1 + 2, 1, false, false}, {kPort2, 2, false, false}};

// Milliseconds from each client set to the device's take of that value (by value).
std::vector<double> SetToTakeMs(const std::string& clientFile, const std::string& deviceFile, int port) {
    std::map<std::string, long long> takes;
    for (const auto& r : mmftest::ReadRecords(deviceFile))
        if (r[0] == "take")
            for (std::size_t i = 2; i < r.size(); ++i)
                if (r[i].rfind(std::to_string(port) + "=", 0) == 0) takes[r[i].substr(r[i].find('=') + 1)] = std::stoll(r[1]);
    std::vector<double> latencies;
    for (const auto& r : mmftest::ReadRecords(clientFile))
        if (r[0] == "set" && std::stoi(r[2]) == port && takes.count(r[3]))
            latencies.push_back(double(takes[r[3]] - std::stoll(r[1])) / 1e6);
    return latencies;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 1e9 : values[values.size() / 2];
}

// Starts the device and client programs of one server and reads what they wrote.
class Parties {
public:
    Parties(const std::string& serverName, const std::filesystem::path& folder)
        : serverName_(serverName), folder_(folder) {}
    // A device program killed by the test leaves its end of the device bus behind (nobody is left
    // to remove it); that end opened and closed again goes for good.
    ~Parties() {
        for (const std::string& device : devices_) {
            JexMmfEventBus end;
            end.SetMmfEventId(ostrel::DeviceBusId(serverName_, device));
            end.SetMaster(false);
            end.Open();
        }
    }

    std::string File(const std::string& base) const { return (folder_ / base).string(); }
    // Device "DEV<id>" of that id; see the helper for the options.
    std::unique_ptr<testsupport::ReadyChild> StartDevice(int id, const std::string& file,
                                                         std::vector<std::string> options = {}) const {
        devices_.insert("DEV" + std::to_string(id));
        std::vector<std::string> args = {serverName_, "DEV" + std::to_string(id), std::to_string(id), file, "{ready}"};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<testsupport::ReadyChild>("ostrel_device_party", args);
    }
    std::unique_ptr<testsupport::ChildProcess> StartClient(const std::string& file,
                                                           const std::vector<std::string>& commands) const {
        std::vector<std::string> args = {serverName_, file};
        args.insert(args.end(), commands.begin(), commands.end());
        return std::make_unique<testsupport::ChildProcess>("ostrel_client_party", args);
    }
    int RunClient(const std::string& file, const std::vector<std::string>& commands) const {
        return StartClient(file, commands)->Wait(60s);
    }
    // The records of a party's file whose first field is kind, once there are count of them.
    std::vector<std::vector<std::string>> WaitRecords(const std::string& file, const std::string& kind,
                                                      std::size_t count) const {
        std::vector<std::vector<std::string>> found;
        testsupport::WaitUntil([&] {
            found.clear();
            for (auto& r : mmftest::ReadRecords(file))
                if (r[0] == kind) found.push_back(r);
            return found.size() >= count;
        });
        return found;
    }

private:
    std::string serverName_;
    std::filesystem::path folder_;
    mutable std::set<std::string> devices_;
};

// The client's commands: set the port to each value and wait until the device's echo shows.
std::vector<std::string> SetAndAwait(int port, std::initializer_list<int> values) {
    std::vector<std::string> commands;
    for (int v : values)
        commands.insert(commands.end(), {"set", std::to_string(port), std::to_string(v), "await", std::to_string(port),
                                         std::to_string(v), "5000"});
    return commands;
}

int8_t Flag(OstrelPortTable& table, int port) {
    OstrelPortTable::ScopedLock lock(table);
    return table.SetFlag(port);
}

class OstrelAccessProcessTest : public testing::Test {
protected:
    void CreateServer() {
        ASSERT_TRUE(server.Create(name, kPorts, false, false));
        server.CreatePortSetEvent();
    }
    std::string File(const std::string& base) const { return parties.File(base); }

    testsupport::TempDir dir;
    const std::string name = testsupport::UniqueName("PLANT");
    testsupport::KernelObjectSweep sweep{name}; // the device programs end with SIGKILL
    const Parties parties{name, dir.Path()};
    OstrelPortTable server;
};

TEST_F(OstrelAccessProcessTest, AClientsSetReachesTheOnlyWaitingDeviceAtOnceAndItsEchoIsReadBack) {
    CreateServer();
    auto device = parties.StartDevice(1, File("device1.txt"), {"echo"});
    ASSERT_TRUE(device->WaitReady());
    ASSERT_EQ(parties.RunClient(File("client.txt"), SetAndAwait(kPort1, {11, 12, 13, 14, 15, 16, 17})), 0)
        << testsupport::ReadBytes(File("client.txt"));
    EXPECT_EQ(server.CurrentValue(kPort1), 17);
    const auto latencies = SetToTakeMs(File("client.txt"), File("device1.txt"), kPort1);
    ASSERT_EQ(latencies.size(), 7u);
    // Woken by the event, not by the end of its 300 ms wait.
    EXPECT_LT(Median(latencies), 50.0 * testsupport::TimingSlack(2));
}

TEST_F(OstrelAccessProcessTest, WithTwoDevicesWaitingTheOwnerTakesTheRequestWithinOneWait) {
    CreateServer();
    auto device1 = parties.StartDevice(1, File("device1.txt"), {"echo"});
    auto device2 = parties.StartDevice(2, File("device2.txt"), {"echo"});
    ASSERT_TRUE(device1->WaitReady());
    ASSERT_TRUE(device2->WaitReady());
    ASSERT_EQ(parties.RunClient(File("client.txt"), SetAndAwait(kPort1, {21, 22, 23, 24, 25, 26})), 0);
    const auto latencies = SetToTakeMs(File("client.txt"), File("device1.txt"), kPort1);
    ASSERT_EQ(latencies.size(), 6u);
    for (double ms : latencies) EXPECT_LE(ms, 300.0 + 100.0 * testsupport::TimingSlack());
    for (const auto& r : mmftest::ReadRecords(File("device2.txt"))) ADD_FAILURE() << "device 2 took " << r[0] << " " << r.back();
}

TEST_F(OstrelAccessProcessTest, ADeviceStartedBeforeTheServerAttachesWithin300MsOfTheTablesCreation) {
    auto device = parties.StartDevice(1, File("device1.txt"), {"error=-1234"});
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(device->WaitReady(0ms));
    const auto created = Clock::now();
    CreateServer();
    ASSERT_TRUE(device->WaitReady(5s));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - created).count(),
              300 + 100 * testsupport::TimingSlack());
    // The error code the device stored is what a client reads.
    EXPECT_EQ(parties.RunClient(File("client.txt"), {"error", "1", "-1234", "5000", "error", "2", "0", "0"}), 0);
}

TEST_F(OstrelAccessProcessTest, AfterAServerRestartTheDeviceGoesOnWithThePortsItReadFirst) {
    CreateServer();
    auto device = parties.StartDevice(1, File("device1.txt"), {"echo"});
    ASSERT_TRUE(device->WaitReady());
    server.TearDown();
    server.Close();
    // The new server gives port kPort1 to device 3 and runs in ACTIVE mode; the device, which
    // kept the table alive, is rebuilt in place and goes on as it was.
    ASSERT_TRUE(server.Create(name, {{kPort1, 3, false, false}}, true, false));
    server.CreatePortSetEvent();
    ASSERT_EQ(parties.RunClient(File("client.txt"), SetAndAwait(kPort1, {31})), 0);
    EXPECT_EQ(Flag(server, kPort1), ostrel::port_table::kFlagIdle);
}

// A device program killed after it took a request and before it wrote it to its equipment:
// the program started in its place takes the request, and the value reaches the device once.
TEST_F(OstrelAccessProcessTest, ARequestTakenByADeviceKilledBeforeItWroteItReachesTheRestartedDeviceOnce) {
    CreateServer();
    // Without echo it takes and notes the request but never completes it.
    auto killed = parties.StartDevice(1, File("killed.txt"));
    ASSERT_TRUE(killed->WaitReady());
    ASSERT_TRUE(server.Request(kPort1, 4444, false, true));
    ASSERT_EQ(parties.WaitRecords(File("killed.txt"), "take", 1).size(), 1u);
    killed->Kill();
    killed->Wait();
    EXPECT_EQ(Flag(server, kPort1), ostrel::port_table::kFlagTaken);

    auto restarted = parties.StartDevice(1, File("restarted.txt"), {"echo"});
    ASSERT_TRUE(restarted->WaitReady());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.CurrentValue(kPort1) == 4444; }, 5s));
    EXPECT_EQ(Flag(server, kPort1), ostrel::port_table::kFlagIdle);
    // Several rounds of waits later it has still taken it once.
    std::this_thread::sleep_for(1000ms);
    const auto takes = parties.WaitRecords(File("restarted.txt"), "take", 1);
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(takes[0].begin() + 2, takes[0].end()),
              std::vector<std::string>{std::to_string(kPort1) + "=4444"});
}

// Block requests travel client -> server bus -> the server object's routing -> device bus ->
// device.
class OstrelBlockRequestProcessTest : public servertest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        PutServerFile({"Passive", "NO", "",
                       {{"DEV1", "OTHERS", 1, {}, {{kPort1, 3}}},
                        {"DEV2", "OTHERS", 2, {}, {{kPort2}}},
                        {"DEV3", "OTHERS", 3, {}, {{kBurstPort, kBurstClients * kBurstWords}}}}});
        server = MakeServer();
        ASSERT_TRUE(server->HasPortTable());
        ASSERT_TRUE(table.Attach(name_));
    }
    std::string File(const std::string& base) const { return parties.File(base); }

    const Parties parties{name_, dir_.Path()};
    std::unique_ptr<servertest::JexOstrelServer> server;
    OstrelPortTable table; // the test's view
};

TEST_F(OstrelBlockRequestProcessTest, ABlockWriteReachesTheDeviceByteForByteAndItsFlagsStay4UntilItPublishes) {
    // The device answers a block request only after a pause, in which the flags can be seen.
    auto device1 = parties.StartDevice(1, File("device1.txt"), {"echo", "delay=1000"});
    auto device2 = parties.StartDevice(2, File("device2.txt"), {"echo"});
    ASSERT_TRUE(device1->WaitReady());
    ASSERT_TRUE(device2->WaitReady());
    // First a block over two devices, which goes nowhere, then one of device 1. The client stays
    // until the device has published the block: a message still queued when its end closes is gone.
    auto client = parties.StartClient(File("client.txt"), {"blockwrite", std::to_string(kPort1 + 1), std::string(40, 'a'),
                                                           "blockwrite", std::to_string(kPort1), "0102a0b0ffee",
                                                           "await", std::to_string(kPort1), "513", "30000"});
    const auto writes = parties.WaitRecords(File("device1.txt"), "binset", 1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][2], std::to_string(kPort1));
    EXPECT_EQ(writes[0][3], "3");
    EXPECT_EQ(writes[0][4], "0102a0b0ffee");
    for (int port = kPort1; port < kPort1 + 3; ++port) EXPECT_EQ(Flag(table, port), ostrel::port_table::kFlagBlockWrite);

    ASSERT_TRUE(testsupport::WaitUntil([&] { return Flag(table, kPort1 + 2) == ostrel::port_table::kFlagIdle; }));
    for (int port = kPort1; port < kPort1 + 3; ++port) EXPECT_EQ(Flag(table, port), ostrel::port_table::kFlagIdle);
    EXPECT_EQ(table.CurrentValue(kPort1), 0x0201);
    EXPECT_EQ(table.CurrentValue(kPort1 + 1), 0xB0A0);
    EXPECT_EQ(table.CurrentValue(kPort1 + 2), 0xEEFF);
    EXPECT_EQ(client->Wait(), 0);
    EXPECT_EQ(mmftest::ReadRecords(File("device1.txt")).size(), 1u);
    EXPECT_TRUE(mmftest::ReadRecords(File("device2.txt")).empty());
    EXPECT_EQ(Flag(table, kPort2), ostrel::port_table::kFlagIdle);
}

TEST_F(OstrelBlockRequestProcessTest, ABlockReadIsMarkedWith8AndTheDevicesPublicationCompletesItOnce) {
    auto device1 = parties.StartDevice(1, File("device1.txt"), {"echo", "delay=1000"});
    ASSERT_TRUE(device1->WaitReady());
    auto client = parties.StartClient(File("client.txt"), {"blockread", std::to_string(kPort1), "10000", "sleep", "500"});
    const auto reads = parties.WaitRecords(File("device1.txt"), "binget", 1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0][2], std::to_string(kPort1));
    EXPECT_EQ(Flag(table, kPort1), ostrel::port_table::kFlagBlockRead);
    ASSERT_EQ(client->Wait(), 0) << testsupport::ReadBytes(File("client.txt"));
    EXPECT_EQ(Flag(table, kPort1), ostrel::port_table::kFlagIdle);
    EXPECT_EQ(mmftest::ReadRecords(File("client.txt")), (std::vector<std::vector<std::string>>{{"complete", "120"}}));
}

// Client processes writing blocks at the same time share their side of the server's bus: every
// block arrives, in the order each client wrote it, and the blocks keep arriving until the last
// (a writer that slept through the signal meant for it paused the stream for a send time-out,
// 3 s; a writer may well wait longer for its turn while the others write).
TEST_F(OstrelBlockRequestProcessTest, BlocksFromFourClientsWritingAtOnceAllArriveInOrderWithoutAPause) {
    auto device = parties.StartDevice(3, File("device3.txt"), {"echo"});
    ASSERT_TRUE(device->WaitReady());
    auto blockPort = [](int client) { return std::to_string(kBurstPort + client * kBurstWords); };
    auto clientFile = [this](int client) { return File("client" + std::to_string(client) + ".txt"); };
    std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
    for (int c = 0; c < kBurstClients; ++c)
        clients.push_back(parties.StartClient(clientFile(c), {"burst", blockPort(c), std::to_string(kBurstCount),
                                                              std::to_string(kBurstWords), "await", blockPort(c),
                                                              std::to_string(kBurstCount), "30000"}));
    for (auto& client : clients) EXPECT_EQ(client->Wait(60s), 0);

    long long last = std::numeric_limits<long long>::max(); // the first burst's start
    for (int c = 0; c < kBurstClients; ++c) {
        const auto start = parties.WaitRecords(clientFile(c), "burst", 1);
        ASSERT_EQ(start.size(), 1u);
        last = std::min(last, std::stoll(start[0][1]));
    }
    long long longestPauseNs = 0;
    std::map<std::string, std::vector<int>> order; // by block port: the first word of each block
    for (const auto& r : mmftest::ReadRecords(File("device3.txt"))) {
        if (r[0] != "binset") continue;
        const std::string first = mmftest::Unhex(r[4].substr(0, 4));
        order[r[2]].push_back(static_cast<uint8_t>(first[0]) | static_cast<uint8_t>(first[1]) << 8);
        longestPauseNs = std::max(longestPauseNs, std::stoll(r[1]) - last);
        last = std::stoll(r[1]);
    }
    std::vector<int> expected(kBurstCount);
    std::iota(expected.begin(), expected.end(), 1);
    for (int c = 0; c < kBurstClients; ++c) EXPECT_EQ(order[blockPort(c)], expected) << "client " << c;
    EXPECT_LT(longestPauseNs / 1000000, 1500);
}

} // namespace
