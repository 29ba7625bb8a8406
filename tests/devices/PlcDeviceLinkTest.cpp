// test-labels: tsan
// The in-process devices end to end, on their real timers: a server object made from its
// configuration folder, a client, and the PLC simulators as processes (MC for the MX device,
// FINS over UDP and TCP for the OMRON device). A client's set reaches the PLC register, a
// register another link client writes reaches its port, block writes go through the server,
// and the devices ride out a simulator killed with SIGKILL and started again on its port.
#include "server/JexOstrelClient.h"
#include "tests/devices/PlcDeviceTestKit.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/FinsSimulatorChild.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PlcRegisters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace devicetest;
using Clock = std::chrono::steady_clock;
using servertest::JexOstrelServer;
using testsupport::FinsRegisters;
using testsupport::McRegisters;

constexpr int kId = 2;
constexpr int kOut = 10;   // first register (D100 / DM100)
constexpr int kIn = 11;    // the next one, an input
constexpr int kBlock = 20; // four words from the block register (D200 / DM200)
constexpr int kIntervalMs = 100;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Two cycles of a device at kIntervalMs: the wait, the 50 ms pause and the transfers.
std::chrono::milliseconds TwoCycles() { return std::chrono::milliseconds(2 * (kIntervalMs + 100) * testsupport::TimingSlack()); }

// Polls a condition on a thread of its own and remembers whether it was ever false.
class Watch {
public:
    explicit Watch(std::function<bool()> condition)
        : condition_(std::move(condition)), thread_([this] {
              while (!stop_) {
                  if (!condition_()) broken_ = true;
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~Watch() {
        stop_ = true;
        thread_.join();
    }
    bool Held() const { return !broken_; }

private:
    std::function<bool()> condition_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};
    std::thread thread_;
};

// A server object with one in-process device of the type, its files, and a client.
class PlcDeviceLink : public servertest::ServerFixture {
protected:
    // The device's ranges in the server file and its blocks in the block file.
    struct Layout {
        servertest::Device device;
        std::vector<Block> blocks;
    };
    // An output, an input and a block of four words.
    static Layout DefaultLayout(const std::string& type) {
        const std::string area = type == "MX" ? "D" : "DM";
        return {{"PLC01", type, kId, {{kIn}}, {{kOut}, {kBlock, 4}}},
                {{area, 100, kOut, 1}, {area, 101, kIn, 1, true}, {area, 200, kBlock, 4}}};
    }
    void StartServer(const std::string& type, const Keys& byHand, const std::optional<Layout>& layout = std::nullopt) {
        const Layout used = layout ? *layout : DefaultLayout(type);
        PutServerFile({"Passive", "NO", "", {used.device}});
        DeviceFiles files(config(), name_, "PLC01", type, kId);
        files.data.Interval = kIntervalMs;
        files.data.LogicalStationNumber = 1;
        files.data.LinkType = "CS1";
        files.data.NodeID = 1;
        files.Write(used.blocks, byHand);
        iniPath = files.IniPath();
        xmlPath = files.XmlPath();
        server = MakeServer(true);
        ASSERT_TRUE(server->HasPortTable());
        client.SetServerName(name_);
        client.Open();
        ASSERT_TRUE(client.GetConnected());
    }
    std::string config() const { return dir_.Str() + "/config/"; }

    // The MX device's station table: logical station 1 is the simulator.
    void PointStationAt(uint16_t port) {
        const JexIniFile stations(config() + "MxStations.ini");
        stations.WriteString("1", "LinkType", "QJ71E71");
        stations.WriteString("1", "IP", "127.0.0.1");
        stations.WriteString("1", "Port", std::to_string(port));
    }

    template <class Device>
    std::unique_ptr<Device> OpenDevice(typename Device::Seams seams = {}) {
        seams.log = log.Sink();
        auto device = std::make_unique<Device>(std::move(seams));
        device->Open(iniPath, xmlPath);
        return device;
    }
    bool LogHas(const std::string& text) const {
        for (const std::string& line : log.Texts())
            if (line == text) return true;
        return false;
    }
    bool LogHasT4Line() const {
        for (const std::string& line : log.Texts())
            if (line.rfind("Read PLC Data Find Error Timeout T4 (ProcessDeviceBlocks) goto re-connect! Time=", 0) == 0)
                return true;
        return false;
    }

    std::string iniPath, xmlPath;
    std::unique_ptr<JexOstrelServer> server;
    JexOstrelClient client;
    LogRecorder log;
};

// Each reply comes 2 ms late, so that a cycle takes a measurable time.
std::unique_ptr<testsupport::PipedChild> McSimulator(uint16_t port, uint16_t* ready) {
    auto child = std::make_unique<testsupport::PipedChild>(
        testsupport::ToolPath("MxPlcSimulator"), std::vector<std::string>{"--port", std::to_string(port), "--delay-ms", "2"});
    *ready = child->WaitReadyPort();
    return child;
}

// --- MX ---

class MxLink : public PlcDeviceLink {
protected:
    void SetUp() override {
        PlcDeviceLink::SetUp();
        // Some tests end the simulator and start it again on this port: no other process may get it meanwhile.
        simulator = McSimulator(testsupport::PortOutsideTheAutomaticRange(), &port);
        ASSERT_NE(port, 0);
        PointStationAt(port);
    }
    void Start(const Keys& byHand = {}, const std::optional<Layout>& layout = std::nullopt) {
        StartServer("MX", byHand, layout);
        ASSERT_FALSE(HasFatalFailure());
        device = OpenDevice<JexOstrelDeviceMx>(seams);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetConnected(); }, 5s));
    }
    void KillSimulator() {
        simulator->Kill(9);
        simulator->Wait();
    }

    uint16_t port = 0;
    std::unique_ptr<testsupport::PipedChild> simulator;
    JexOstrelDeviceMx::Seams seams;
    std::unique_ptr<JexOstrelDeviceMx> device;
};

TEST_F(MxLink, SetsReachTheRegistersAndRegistersTheirPortsWithinTwoCycles) {
    Start();
    McRegisters plc(port);
    // Both status messages: the server keeps the connected state and the cycle time.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return server->IsDeviceConnected(kId) && server->GetDeviceCycleTime(kId) > 0; }, 5s));
    EXPECT_FALSE(server->IsDeviceWarning(kId));

    auto start = Clock::now();
    client.SetPortValue(kOut, 1234);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plc.Read("D100") == 1234; }, 5s));
    EXPECT_LE(MsSince(start), TwoCycles().count()) << "set to register";

    ASSERT_TRUE(plc.Write("D101", 777));
    start = Clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kIn) == 777; }, 5s));
    EXPECT_LE(MsSince(start), TwoCycles().count()) << "register to port";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kOut) == 1234; }, 2s));

    // A block write goes through the server to the device and by one block write to the PLC.
    client.SetBinaryLengthData(kBlock, WordBytes({1, 2, 3, 65535}), 4, false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plc.Read("D203") == 65535; }, 5s));
    EXPECT_EQ(plc.Read("D200"), 1);
    EXPECT_EQ(plc.Read("D202"), 3);
    EXPECT_EQ(client.GetDeviceErrorCode(kId), 0);
}

// A bit block is read in words from the word boundary before it: words counted from its own first
// bit would reach past the area's last point when the block ends there, and the PLC refuses the
// whole read (its ports never got a value, and the failing reads took the link down).
TEST_F(MxLink, ABitBlockThatEndsAtTheAreasLastPointIsRead) {
    Start({}, Layout{{"PLC01", "MX", kId, {{kIn, 5}}, {{kOut}}}, {{"D", 100, kOut, 1}, {"M", 65531, kIn, 5, true}}});

    McRegisters plc(port);
    ASSERT_TRUE(plc.Write("M65520", 0x8800)); // M65531 and M65535, the simulator's last point
    const std::vector<int> expected = {1, 0, 0, 0, 1};
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            for (int i = 0; i < 5; ++i)
                if (client.GetPortValue(kIn + i) != expected[static_cast<size_t>(i)]) return false;
            return true;
        },
        5s));
    EXPECT_EQ(client.GetDeviceErrorCode(kId), 0);
    EXPECT_FALSE(server->IsDeviceWarning(kId));
}

TEST_F(MxLink, AKilledSimulatorShowsAsAWarningWithTheLinkCodeWithinASecond) {
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(kId); }, 5s));
    KillSimulator();
    const auto start = Clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetWarning(); }, 5s));
    EXPECT_LE(MsSince(start), 1000 * testsupport::TimingSlack());
    // The status goes every second; the server's bus hands it on within its 300 ms dispatch.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceWarning(kId); }, 5s));
    EXPECT_LE(MsSince(start), 1300 * testsupport::TimingSlack());
    EXPECT_TRUE(server->IsDeviceConnected(kId)) << "T4 has not passed";
    const int code = client.GetDeviceErrorCode(kId);
    EXPECT_TRUE(code == plc::kLinkLost || code == plc::kConnectFailed) << code;
}

TEST_F(MxLink, ASimulatorBackWithinHalfASecondServesValuesAgainAndTheLinkStaysUp) {
    Start();
    const Watch up([&] { return device->GetConnected(); });
    KillSimulator();
    const auto killed = Clock::now();
    simulator = McSimulator(port, &port);
    ASSERT_NE(port, 0);
    EXPECT_LE(MsSince(killed), 500 * testsupport::TimingSlack(2));
    const auto restarted = Clock::now();
    McRegisters plc(port);
    ASSERT_TRUE(plc.Write("D101", 555));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kIn) == 555; }, 5s));
    EXPECT_LE(MsSince(restarted), 2000 * testsupport::TimingSlack());
    client.SetPortValue(kOut, 99);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plc.Read("D100") == 99; }, 2s));
    EXPECT_TRUE(up.Held()) << "the link was never taken down";
    EXPECT_FALSE(LogHasT4Line());
}

TEST_F(MxLink, AThreeSecondOutageTakesTheLinkDownAndTheRequestsTakenMeanwhileAreWrittenOnceUp) {
    // The 10 s pause after a failed open is taken on a sleeper that does not wait.
    auto sleeper = std::make_shared<FakeSleeper>();
    seams.sleeper = sleeper;
    Start({{"Config", {{"T4", "1000"}, {"T5", "1000"}}}});
    KillSimulator();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !device->GetConnected(); }, 5s));
    // The line follows the link state by a moment.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return LogHasT4Line(); }, 2s));
    client.SetPortValue(kOut, 4242); // taken while the link is down
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(LogHas("Error Code: " + std::to_string(plc::kConnectFailed))) << "reopened, and refused";
    EXPECT_FALSE(sleeper->Sleeps().empty());
    for (int pause : sleeper->Sleeps()) EXPECT_EQ(pause, 10000);

    simulator = McSimulator(port, &port);
    ASSERT_NE(port, 0);
    const auto restarted = Clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetConnected(); }, 5s));
    EXPECT_LE(MsSince(restarted), 2000 * testsupport::TimingSlack()) << "T5 after the last failed attempt";
    McRegisters plc(port);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plc.Read("D100") == 4242; }, 2s));
}

// The simulator killed and started again: while the link is down each distinct line of the
// device goes out once (the lines come again every cycle or two), and once values flow again one
// line says the link is back and how long it was down.
TEST_F(MxLink, AnOutageLogsEachDistinctLineOnceAndEndsWithOneRestoredLine) {
    struct Stamped {
        std::string logName, text;
        Clock::time_point at;
    };
    std::mutex lock;
    std::vector<Stamped> lines;
    seams.sleeper = std::make_shared<FakeSleeper>(); // reopen attempts without the 10 s pause
    seams.log = [&](const std::string& logName, const std::string& text, int) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({logName, text, Clock::now()});
    };
    auto linesNow = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    };
    StartServer("MX", {{"Config", {{"T4", "1000"}, {"T5", "500"}}}});
    ASSERT_FALSE(HasFatalFailure());
    device = std::make_unique<JexOstrelDeviceMx>(seams);
    device->Open(iniPath, xmlPath);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetConnected(); }, 5s));
    const size_t before = linesNow().size();

    KillSimulator();
    const auto killed = Clock::now();
    // Reads failing every cycle, T4, and the link reopened and refused every T5.
    std::this_thread::sleep_for(3s);
    simulator = McSimulator(port, &port);
    ASSERT_NE(port, 0);
    const std::string restored = "PLC link restored: PLC01, down for ";
    auto restoredLines = [&] {
        int count = 0;
        for (const Stamped& line : linesNow()) count += line.text.rfind(restored, 0) == 0;
        return count;
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return restoredLines() == 1; }, 5s));
    McRegisters plc(port);
    ASSERT_TRUE(plc.Write("D101", 321));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kIn) == 321; }, 5s));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - killed).count();

    const std::vector<Stamped> all = linesNow();
    const std::vector<Stamped> outage(all.begin() + static_cast<long>(before), all.end());
    std::map<std::string, int> times; // each line without what it measured
    for (const Stamped& line : outage) {
        EXPECT_EQ(line.logName, name_ + "_PLC01") << line.text;
        const std::string key = line.text.substr(0, line.text.find("Time="));
        ++times[key];
    }
    for (const auto& [key, count] : times) EXPECT_EQ(count, 1) << key << ": within " << seconds << " s";
    EXPECT_TRUE(times.count("Read PLC Data Find Error Timeout T4 (ProcessDeviceBlocks) goto re-connect! "));
    EXPECT_TRUE(times.count("Opening PLC: EASYIF"));
    EXPECT_EQ(restoredLines(), 1);
    // The restored line counts what was held back: the reads of about 3 s of cycles at least.
    const std::string& last = [&]() -> const std::string& {
        for (const Stamped& line : outage)
            if (line.text.rfind(restored, 0) == 0) return line.text;
        return outage.back().text;
    }();
    const size_t held = last.find(" (");
    ASSERT_NE(held, std::string::npos) << last;
    EXPECT_GE(std::stoi(last.substr(held + 2)), 10) << last;
}

// --- OMRON ---

class OmronLink : public PlcDeviceLink, public ::testing::WithParamInterface<plc::FinsProtocol> {
protected:
    void SetUp() override {
        PlcDeviceLink::SetUp();
        // Some tests end the simulator and start it again on these ports: no other process may get them meanwhile.
        simulator = std::make_unique<testsupport::FinsSimulatorChild>(std::vector<std::string>{
            "--udp-port", std::to_string(testsupport::PortOutsideTheAutomaticRange()), "--tcp-port",
            std::to_string(testsupport::PortOutsideTheAutomaticRange())});
        ASSERT_TRUE(simulator->Ready());
    }
    uint16_t Port() const { return tcp() ? simulator->TcpPort() : simulator->UdpPort(); }
    bool tcp() const { return GetParam() == plc::FinsProtocol::kTcp; }
    void Start(Keys byHand = {}) {
        byHand["CS1"] = {{"IP", "127.0.0.1"}, {"Port", std::to_string(Port())}, {"Protocol", tcp() ? "TCP" : "UDP"}};
        StartServer("OMRON", byHand);
        ASSERT_FALSE(HasFatalFailure());
        device = OpenDevice<JexOstrelDeviceOmron>();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetConnected(); }, 5s));
    }
    // Started again on the ports it had.
    void RestartSimulator() {
        const uint16_t udp = simulator->UdpPort(), tcp = simulator->TcpPort();
        simulator = std::make_unique<testsupport::FinsSimulatorChild>(
            std::vector<std::string>{"--udp-port", std::to_string(udp), "--tcp-port", std::to_string(tcp)});
        ASSERT_TRUE(simulator->Ready());
    }
    void KillSimulator() {
        simulator->Process().Kill(9);
        simulator->Process().Wait();
    }

    std::unique_ptr<testsupport::FinsSimulatorChild> simulator;
    std::unique_ptr<JexOstrelDeviceOmron> device;
};

TEST_P(OmronLink, SetsReachTheWordsAndWordsTheirPortsWithinTwoCycles) {
    Start();
    FinsRegisters plc(Port(), GetParam());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(kId); }, 5s));
    EXPECT_EQ(server->GetDeviceCycleTime(kId), 0) << "no cycle time from the OMRON device";

    auto start = Clock::now();
    client.SetPortValue(kOut, 4321);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plc.Read(100) == 4321; }, 5s));
    EXPECT_LE(MsSince(start), TwoCycles().count());

    ASSERT_TRUE(plc.Write(101, 888));
    start = Clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kIn) == 888; }, 5s));
    EXPECT_LE(MsSince(start), TwoCycles().count());

    client.SetBinaryLengthData(kBlock, WordBytes({9, 8, 7, 6}), 4, false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plc.Read(203) == 6; }, 5s));
    EXPECT_EQ(plc.Read(200), 9);
}

TEST_P(OmronLink, AThreeSecondOutageTakesTheLinkDownAndTheRequestsTakenMeanwhileAreWrittenOnceUp) {
    Start({{"Config", {{"T4", "1000"}, {"T5", "1000"}}}});
    KillSimulator();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !device->GetConnected(); }, 10s));
    // The line follows the link state by a moment.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return LogHasT4Line(); }, 2s));
    client.SetPortValue(kOut, 2468);
    std::this_thread::sleep_for(3s);
    RestartSimulator();
    ASSERT_FALSE(HasFatalFailure());
    const auto restarted = Clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetConnected(); }, 10s));
    EXPECT_LE(MsSince(restarted), 2000 * testsupport::TimingSlack());
    FinsRegisters plc(Port(), GetParam());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plc.Read(100) == 2468; }, 2s));
}

INSTANTIATE_TEST_SUITE_P(Fins, OmronLink, ::testing::Values(plc::FinsProtocol::kUdp, plc::FinsProtocol::kTcp),
                         [](const auto& info) { return info.param == plc::FinsProtocol::kUdp ? "Udp" : "Tcp"; });

} // namespace
