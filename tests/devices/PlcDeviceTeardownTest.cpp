// test-labels: tsan
// Stopping and destroying the in-process devices on their real timers: no pause of the cycle
// holds destruction up, a PLC call does so at most for its reply time-out (also when a PLC
// that went silent would make every further call of the pass wait out its own), an adapter the
// cycle left open is closed, and nothing stays open afterwards.
#include "platform/plc/FinsClient.h"
#include "platform/plc/PlcLinkResult.h"
#include "platform/plc/PlcTcpLink.h"
#include "tests/devices/PlcDeviceTestKit.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FinsSimulatorChild.h"
#include "tests/support/PipedChild.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

namespace {

using namespace devicetest;
using testsupport::ClosedPort;
using Clock = std::chrono::steady_clock;

constexpr int kId = 4;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

class PlcDeviceTeardown : public ::testing::Test {
protected:
    // The device's files and the server's side; without blocks, one readable block.
    void Prepare(const std::string& type, const Keys& byHand = {}, bool simulator = false,
                 std::vector<Block> blocks = {}) {
        if (blocks.empty()) blocks = {{type == "MX" ? "D" : "DM", 100, 10, 2}};
        DeviceFiles files(dir.Str() + "/", server, device, type, kId);
        files.data.Interval = 100;
        files.data.Simulator = simulator;
        files.data.LogicalStationNumber = 1;
        files.data.NodeID = 1;
        files.Write(blocks, byHand);
        iniPath = files.IniPath();
        xmlPath = files.XmlPath();
        side = std::make_unique<ServerSide>(server, device, kId, TablePorts(kId, blocks));
        ASSERT_TRUE(side->created);
    }
    void PointStationAt(uint16_t port) {
        const JexIniFile stations(dir.Str() + "/MxStations.ini");
        stations.WriteString("1", "LinkType", "QJ71E71");
        stations.WriteString("1", "IP", "127.0.0.1");
        stations.WriteString("1", "Port", std::to_string(port));
    }
    template <class Device>
    std::unique_ptr<Device> Open() {
        typename Device::Seams seams;
        seams.log = log.Sink();
        auto opened = std::make_unique<Device>(std::move(seams));
        opened->Open(iniPath, xmlPath);
        return opened;
    }
    bool Logged(const std::string& text, std::chrono::milliseconds timeout = 5s) {
        return testsupport::WaitUntil(
            [&] {
                for (const std::string& line : log.Texts())
                    if (line == text) return true;
                return false;
            },
            timeout);
    }
    // Stop, then destruction, as the supervisor does them; their time in ms.
    template <class Device>
    long long StopAndDestroy(std::unique_ptr<Device>& device) {
        const auto start = Clock::now();
        device->Stop();
        device.reset();
        return MsSince(start);
    }

    testsupport::TempDir dir{"plc_teardown"};
    const std::string server = testsupport::UniqueName("SRV");
    const std::string device = testsupport::UniqueName("PLC");
    std::string iniPath, xmlPath;
    LogRecorder log;
    std::unique_ptr<ServerSide> side;
};

TEST_F(PlcDeviceTeardown, DuringTheTenSecondPauseAfterAFailedOpenStopAndDestructionTakeAMoment) {
    Prepare("MX");
    ClosedPort closed;
    PointStationAt(closed.Port());
    const int before = OpenDescriptors();
    auto mx = Open<JexOstrelDeviceMx>();
    ASSERT_TRUE(Logged("Error Code: " + std::to_string(plc::kConnectFailed)));
    std::this_thread::sleep_for(50ms); // into the pause
    EXPECT_LE(StopAndDestroy(mx), 200 * testsupport::TimingSlack());
    EXPECT_EQ(OpenDescriptors(), before);

    // Destruction alone ends the pause too.
    mx = Open<JexOstrelDeviceMx>();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Texts().size() >= 4; }, 5s));
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    mx.reset();
    EXPECT_LE(MsSince(start), 200 * testsupport::TimingSlack());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PlcDeviceTeardown, DuringAPlcCallDestructionWaitsAtMostForItsReplyTimeOutAndClosesTheAdapter) {
    // Every reply comes too late: the first read waits out the reply time-out.
    testsupport::PipedChild simulator(testsupport::ToolPath("MxPlcSimulator"), {"--port", "0", "--delay-ms", "20000"});
    const uint16_t port = simulator.WaitReadyPort();
    ASSERT_NE(port, 0);
    Prepare("MX");
    PointStationAt(port);
    const int before = OpenDescriptors();
    auto mx = Open<JexOstrelDeviceMx>();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mx->GetConnected(); }, 5s));
    std::this_thread::sleep_for(300ms); // into the first read
    const long long took = StopAndDestroy(mx);
    EXPECT_LE(took, (plc::PlcTcpLink::kReplyTimeoutMs + 200) * testsupport::TimingSlack(2));
    EXPECT_GE(took, 1000) << "the read was in progress";
    EXPECT_EQ(OpenDescriptors(), before) << "the adapter the cycle left open was closed";
}

TEST_F(PlcDeviceTeardown, ARunningDeviceOfEitherClassStopsAndGoesPromptly) {
    testsupport::PipedChild mcSimulator(testsupport::ToolPath("MxPlcSimulator"), {"--port", "0"});
    const uint16_t mcPort = mcSimulator.WaitReadyPort();
    testsupport::FinsSimulatorChild finsSimulator({});
    ASSERT_NE(mcPort, 0);
    ASSERT_TRUE(finsSimulator.Ready());

    Prepare("MX");
    PointStationAt(mcPort);
    int before = OpenDescriptors();
    auto mx = Open<JexOstrelDeviceMx>();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mx->GetConnected(); }, 5s));
    std::this_thread::sleep_for(150ms);
    EXPECT_LE(StopAndDestroy(mx), 200 * testsupport::TimingSlack());
    EXPECT_EQ(OpenDescriptors(), before);

    side.reset();
    Prepare("OMRON", {{"CS1", {{"IP", "127.0.0.1"}, {"Port", std::to_string(finsSimulator.UdpPort())}}}});
    before = OpenDescriptors();
    auto omron = Open<JexOstrelDeviceOmron>();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return omron->GetConnected(); }, 5s));
    std::this_thread::sleep_for(150ms);
    EXPECT_LE(StopAndDestroy(omron), 200 * testsupport::TimingSlack());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PlcDeviceTeardown, AnOmronDeviceOverUdpWhosePlcWentSilentStopsAfterTheCallInProgress) {
    // Over UDP a reply time-out leaves the socket open: every further read of the pass would
    // wait out its own time-out.
    testsupport::FinsSimulatorChild simulator({});
    ASSERT_TRUE(simulator.Ready());
    std::vector<Block> blocks;
    for (int k = 0; k < 5; ++k) blocks.push_back({"DM", 100 + 10 * k, 10 + 10 * k, 2});
    // No "Protocol": UDP.
    Prepare("OMRON", {{"CS1", {{"IP", "127.0.0.1"}, {"Port", std::to_string(simulator.UdpPort())}}}}, false, blocks);
    const int before = OpenDescriptors();
    auto omron = Open<JexOstrelDeviceOmron>();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return omron->GetConnected(); }, 5s));

    // The PLC goes silent (no error comes back either); a pass begins and waits for a reply.
    simulator.Process().Kill(SIGSTOP);
    struct Resume {
        testsupport::PipedChild& child;
        ~Resume() { child.Kill(SIGCONT); }
    } resume{simulator.Process()};
    std::this_thread::sleep_for(300ms);
    const long long took = StopAndDestroy(omron);
    const int replyTimeoutMs = plc::FinsClientSettings{}.replyTimeoutMs;
    EXPECT_LT(took, (replyTimeoutMs + 1500) * testsupport::TimingSlack(2))
        << "five blocks: not one reply time-out per block left";
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PlcDeviceTeardown, ADeviceThatNeverAttachesOrSimulatesIsDestroyedPromptly) {
    // No server: the device component never attaches, and the cycle waits for it.
    DeviceFiles files(dir.Str() + "/", server, device, "MX", kId);
    files.Write({{"D", 0, 10, 1}});
    iniPath = files.IniPath();
    xmlPath = files.XmlPath();
    auto mx = Open<JexOstrelDeviceMx>();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(StopAndDestroy(mx), 200 * testsupport::TimingSlack());

    Prepare("MX", {}, true);
    auto simulating = Open<JexOstrelDeviceMx>();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(StopAndDestroy(simulating), 200 * testsupport::TimingSlack());
}

} // namespace
