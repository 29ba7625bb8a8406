// The demo device program as a real process: it reads its id (and the server name) from the
// configuration beside its program folder, echoes set requests, reports its status and ends
// cleanly on SIGTERM. The test plays the server (it creates the table) and the client.
#include "server/JexOstrelClient.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelPortTable.h"
#include "tests/server/OstrelAccessTestKit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ostrel::OstrelPortTable;
using ostrel::TablePort;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDeviceId = 3;
constexpr int kOut = 200;
constexpr int kIn = 210;

// A program folder holding a copy of the demo program, with the configuration beside it in
// "../config/", and the server's table.
class OstrelDemoDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.Path() / "bin");
        std::filesystem::copy_file(testsupport::ToolPath("OstrelDemoDevice"), program);
        WriteConfiguration(serverName);
        ASSERT_TRUE(server.Create(serverName, {{kOut, kDeviceId, false, false}, {kOut + 1, kDeviceId, false, false},
                                               {kIn, kDeviceId, true, false}},
                                  false, false));
        server.CreatePortSetEvent();
    }
    void WriteConfiguration(const std::string& configuredServer) {
        testsupport::WriteBytes(dir.Path() / "config" / "MemoryDevice.xml", "<Devices><OTHERS></OTHERS></Devices>");
        testsupport::WriteBytes(
            dir.Path() / "config" / "OstrelServer.xml",
            "<Ostrel Name=\"" + configuredServer + "\" Mode=\"Passive\" Ignore=\"NO\"><Ports>"
            "<Device Name=\"OTHER\" Type=\"OTHERS\" DeviceID=\"1\"><Output><Port PortNo=\"00100\" Extension=\"1\"/>"
            "</Output></Device>"
            "<Device Name=\"" + deviceName + "\" Type=\"OTHERS\" DeviceID=\"" + std::to_string(kDeviceId) + "\">"
            "<Input><Port PortNo=\"00210\" Extension=\"1\"/></Input>"
            "<Output><Port PortNo=\"00200\" Extension=\"2\"/></Output></Device></Ports></Ostrel>");
    }
    void OpenClient() {
        client.SetServerName(serverName);
        client.Open();
        ASSERT_TRUE(client.GetConnected());
    }
    // Sets the port through the client and waits until the device has published the value.
    bool EchoedWithin(int port, int value, std::chrono::milliseconds timeout) {
        client.SetPortValue(port, value);
        return testsupport::WaitUntil(
            [&] {
                OstrelPortTable::ScopedLock lock(server);
                return server.CurrentValue(port) == value && server.SetFlag(port) == pt::kFlagIdle;
            },
            timeout);
    }

    testsupport::TempDir dir;
    const std::string program = (dir.Path() / "bin" / "OstrelDemoDevice").string();
    const std::string serverName = testsupport::UniqueName("DEMO");
    const std::string deviceName = testsupport::UniqueName("PUMP");
    OstrelPortTable server;
    JexOstrelClient client;
};

TEST_F(OstrelDemoDeviceTest, AClientsSetComesBackAsTheCurrentValueAndSigtermEndsItCleanly) {
    testsupport::ChildProcess demo(program, {deviceName});
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 4321, 5s));
    ASSERT_TRUE(EchoedWithin(kOut + 1, 7, 2s));
    ASSERT_TRUE(EchoedWithin(kOut, 0, 2s));

    const auto start = Clock::now();
    demo.Kill(SIGTERM);
    EXPECT_EQ(demo.Wait(5s), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              1000 * testsupport::TimingSlack(2));
}

TEST_F(OstrelDemoDeviceTest, ASecondArgumentNamesTheServerAndStatusGoesOutEverySecond) {
    WriteConfiguration(testsupport::UniqueName("ELSEWHERE"));
    accesstest::BusEnd deviceBus(ostrel::DeviceBusId(serverName, deviceName), true);
    // The names are upper-cased, as the configuration's are.
    std::string lowerDevice = deviceName;
    for (char& c : lowerDevice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    testsupport::ChildProcess demo(program, {lowerDevice, serverName});
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 99, 5s));
    ASSERT_TRUE(deviceBus.recorder.WaitCount(2, 5s));
    for (accesstest::Received m : deviceBus.recorder.Messages()) {
        EXPECT_EQ(m.messageId, ostrel::kDeviceStatusUpdate);
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "DeviceId"), uint32_t(kDeviceId));
    }
    accesstest::Received last = deviceBus.recorder.Messages().back();
    EXPECT_EQ(ostrel::ReadU4Field(last.body, "IsConnected"), 1u);
    demo.Kill(SIGINT);
    EXPECT_EQ(demo.Wait(5s), 0);
}

// With the server's routing of block requests between the client and the device.
TEST_F(OstrelDemoDeviceTest, ItAnswersBlockWritesAndBlockReadsByPublishing) {
    accesstest::BlockRouter router(serverName, {{kDeviceId, deviceName}});
    testsupport::ChildProcess demo(program, {deviceName});
    std::atomic<int> completed{-1};
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient*, int port) { completed = port; });
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 5, 5s)); // attached

    client.SetBinaryLengthData(kOut, std::string("\x01\x02\x03\x04", 4), 2, false);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            OstrelPortTable::ScopedLock lock(server);
            return server.SetFlag(kOut + 1) == pt::kFlagIdle && server.CurrentValue(kOut + 1) == 0x0403;
        },
        5s));
    EXPECT_EQ(server.CurrentValue(kOut), 0x0201);

    client.SetBlockReadTrigger(kOut + 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completed == kOut + 1; }, 5s));
    EXPECT_EQ(server.CurrentValue(kOut + 1), 0x0403) << "what the device's memory holds";
    demo.Kill(SIGTERM);
    EXPECT_EQ(demo.Wait(5s), 0);
}

TEST_F(OstrelDemoDeviceTest, WrongArgumentsAndUnknownDevicesEndItAtOnce) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{deviceName, serverName, "extra"}, 2},
        {{"NOSUCHDEVICE"}, 1},
        {{"../" + deviceName}, 1},
        {{deviceName, "A/B"}, 1},
    };
    for (const Case& c : cases) {
        testsupport::ChildProcess demo(program, c.args);
        EXPECT_EQ(demo.Wait(10s), c.exitCode) << testing::PrintToString(c.args);
    }
    std::filesystem::remove(dir.Path() / "config" / "OstrelServer.xml");
    testsupport::ChildProcess demo(program, {deviceName, serverName});
    EXPECT_EQ(demo.Wait(10s), 1) << "no configuration";
}

} // namespace
