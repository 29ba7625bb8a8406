// The demo device program as a real process beside a server object: it reads its id (and the
// server name) from the configuration beside its program folder, echoes set requests, answers
// the block requests the server routes to it, reports its status and ends cleanly on SIGTERM.
// The test plays the client.
#include "server/JexOstrelClient.h"
#include "server/OstrelPortTable.h"
#include "tests/server/ServerTestSupport.h"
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
using servertest::JexOstrelServer;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDeviceId = 3;
constexpr int kOut = 200; // outputs 200 and 201
constexpr int kIn = 210;

// A copy of the demo program in the program folder of a server object, whose configuration
// names the demo's device.
class OstrelDemoDeviceTest : public servertest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        std::filesystem::copy_file(testsupport::ToolPath("OstrelDemoDevice"), program);
        PutServerFile({"Passive", "NO", "",
                       {{"OTHER", "OTHERS", 1, {}, {{100}}},
                        {deviceName, "OTHERS", kDeviceId, {{kIn}}, {{kOut, 2}}}}});
        server = MakeServer();
        ASSERT_TRUE(server->HasPortTable());
        ASSERT_TRUE(table.Attach(name_));
    }
    void OpenClient() {
        client.SetServerName(name_);
        client.Open();
        ASSERT_TRUE(client.GetConnected());
    }
    bool Published(int port, int value, std::chrono::milliseconds timeout) {
        return testsupport::WaitUntil(
            [&] {
                OstrelPortTable::ScopedLock lock(table);
                return table.CurrentValue(port) == value && table.SetFlag(port) == pt::kFlagIdle;
            },
            timeout);
    }
    // Sets the port through the client and waits until the device has published the value.
    bool EchoedWithin(int port, int value, std::chrono::milliseconds timeout) {
        client.SetPortValue(port, value);
        return Published(port, value, timeout);
    }

    const std::string program = (dir_.Path() / "bin" / "OstrelDemoDevice").string();
    const std::string deviceName = testsupport::UniqueName("PUMP");
    std::unique_ptr<JexOstrelServer> server;
    OstrelPortTable table; // the test's view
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

// A program started by hand from a terminal ends with it: the hangup ends it as SIGTERM does.
TEST_F(OstrelDemoDeviceTest, AHangupEndsItCleanly) {
    testsupport::ChildProcess demo(program, {deviceName});
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 12, 5s));
    demo.Kill(SIGHUP);
    EXPECT_EQ(demo.Wait(5s), 0);
}

TEST_F(OstrelDemoDeviceTest, ItAnswersBlockWritesAndBlockReadsByPublishing) {
    testsupport::ChildProcess demo(program, {deviceName});
    std::atomic<int> completed{-1};
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient*, int port) { completed = port; });
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 5, 5s)); // attached

    client.SetBinaryLengthData(kOut, std::string("\x01\x02\x03\x04", 4), 2, false);
    ASSERT_TRUE(Published(kOut + 1, 0x0403, 5s));
    EXPECT_EQ(table.CurrentValue(kOut), 0x0201);

    client.SetBlockReadTrigger(kOut + 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completed == kOut + 1; }, 5s));
    EXPECT_EQ(table.CurrentValue(kOut + 1), 0x0403) << "what the device's memory holds";
    demo.Kill(SIGTERM);
    EXPECT_EQ(demo.Wait(5s), 0);
}

TEST_F(OstrelDemoDeviceTest, ASecondArgumentNamesTheServerAndTheServerSeesItConnected) {
    // The file now names another server; the server object read the earlier one.
    std::string lowerDevice = deviceName;
    for (char& c : lowerDevice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    PutConfig("OstrelServer.xml",
              servertest::ServerFileText(testsupport::UniqueName("ELSEWHERE"),
                                         {"Passive", "NO", "", {{deviceName, "OTHERS", kDeviceId, {}, {{kOut}}}}}));
    EXPECT_FALSE(server->IsDeviceConnected(kDeviceId));
    // The names are upper-cased, as the configuration's are.
    testsupport::ChildProcess demo(program, {lowerDevice, name_});
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 99, 5s));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(kDeviceId); }, 5s));
    EXPECT_FALSE(server->IsDeviceWarning(kDeviceId));
    demo.Kill(SIGINT);
    EXPECT_EQ(demo.Wait(5s), 0);
}

TEST_F(OstrelDemoDeviceTest, ItCountsItsInputsUpAndReportsStatusUnlessItsSettingsSayNot) {
    for (const bool report : {true, false}) {
        SCOPED_TRACE(report ? "reports" : "ReportStatus=0");
        PutConfig(deviceName + ".ini", report ? "[Config]\r\nExternal=1\r\n" : "[Demo]\r\nReportStatus=0\r\n");
        if (!server) { // a fresh table and fresh status
            server = MakeServer();
            ASSERT_TRUE(table.Attach(name_));
        }
        testsupport::ChildProcess demo(program, {deviceName});
        ASSERT_TRUE(Published(kIn, 1, 10s));
        ASSERT_TRUE(Published(kIn, 2, 5s));
        EXPECT_EQ(table.CurrentValue(kOut), 0) << "outputs are not counted";
        EXPECT_EQ(server->IsDeviceConnected(kDeviceId), report);
        demo.Kill(SIGTERM);
        EXPECT_EQ(demo.Wait(5s), 0);
        table.Close();
        server.reset();
    }
}

// Started a second time for the same device, it finds the device bus taken and ends with exit
// code 1; the first goes on echoing.
TEST_F(OstrelDemoDeviceTest, ASecondProgramOfTheDeviceEndsAtOnceAndTheFirstGoesOn) {
    testsupport::ChildProcess first(program, {deviceName});
    OpenClient();
    ASSERT_TRUE(EchoedWithin(kOut, 5, 5s));
    testsupport::ChildProcess second(program, {deviceName});
    EXPECT_EQ(second.Wait(10s), 1);
    EXPECT_TRUE(EchoedWithin(kOut, 6, 2s));
    EXPECT_TRUE(first.Running());
}

TEST_F(OstrelDemoDeviceTest, WrongArgumentsAndUnknownDevicesEndItAtOnce) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{deviceName, name_, "extra"}, 2},
        {{"NOSUCHDEVICE"}, 1},
        {{"../" + deviceName}, 1},
        {{deviceName, "A/B"}, 1},
    };
    for (const Case& c : cases) {
        testsupport::ChildProcess demo(program, c.args);
        EXPECT_EQ(demo.Wait(10s), c.exitCode) << testing::PrintToString(c.args);
    }
    std::filesystem::remove(dir_.Path() / "config" / "OstrelServer.xml");
    testsupport::ChildProcess demo(program, {deviceName, name_});
    EXPECT_EQ(demo.Wait(10s), 1) << "no configuration";
}

} // namespace
