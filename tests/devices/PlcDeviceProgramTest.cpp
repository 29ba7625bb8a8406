// The MX and OMRON device programs as real processes beside a server object, each on its PLC
// simulator: the program runs the server's own device class for its device (a client's set
// reaches the register, a register reaches its port, the status and error code arrive), ends
// with exit code 0 on SIGTERM or SIGHUP leaving no kernel object of its own, and refuses at once what is
// not its device.
#include "server/JexOstrelClient.h"
#include "tests/devices/PlcDeviceTestKit.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/FinsSimulatorChild.h"
#include "tests/support/KernelObjectFiles.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PlcRegisters.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

using namespace devicetest;
using Clock = std::chrono::steady_clock;
using servertest::JexOstrelServer;
namespace fs = std::filesystem;

constexpr int kId = 4;
constexpr int kOut = 10; // D100 / DM100
constexpr int kIn = 11;  // D101 / DM101, an input

// One program, the device type it runs and the other PLC type.
struct Program {
    const char* name;
    const char* type;
    const char* otherType;
};

std::string PrintProgram(const testing::TestParamInfo<Program>& info) { return info.param.type; }

class PlcDeviceProgramTest : public servertest::ServerFixture, public testing::WithParamInterface<Program> {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        PutServerFile({"Passive", "NO", "",
                       {{device, GetParam().type, kId, {{kIn}}, {{kOut}}},
                        {"OTHERTYPE", GetParam().otherType, 5, {}, {{20}}},
                        {"NOSETTINGS", GetParam().type, 6, {}, {{21}}},
                        {"INPROCESS", GetParam().type, 7, {}, {{22}}},
                        {"STALE", GetParam().type, 8, {}, {{23}}}}});
        WriteDeviceFiles(device, GetParam().type, kId, true);
        WriteDeviceFiles("OTHERTYPE", GetParam().otherType, 5, true);
        WriteDeviceFiles("INPROCESS", GetParam().type, 7, false);
        WriteDeviceFiles("STALE", GetParam().type, 9, true); // the settings file of an older id
        fs::copy_file(testsupport::ToolPath(GetParam().name), program);
    }

    bool IsMx() const { return std::string(GetParam().type) == "MX"; }

    void WriteDeviceFiles(const std::string& name, const std::string& type, int id, bool external) {
        DeviceFiles files(dir_.Str() + "/config/", name_, name, type, id);
        files.data.External = external;
        files.data.Interval = 100;
        files.data.LogicalStationNumber = 1;
        files.data.NodeID = 1;
        const std::string area = type == "MX" ? "D" : "DM";
        files.Write({{area, 100, kOut, 1}, {area, 101, kIn, 1, true}}, byHand);
    }

    // Where the device's settings point: its link section, or for MX the station table.
    void PointLinkAt(uint16_t port) {
        if (IsMx()) {
            const JexIniFile stations(dir_.Str() + "/config/MxStations.ini");
            stations.WriteString("1", "LinkType", "QJ71E71");
            stations.WriteString("1", "IP", "127.0.0.1");
            stations.WriteString("1", "Port", std::to_string(port));
        } else {
            const JexIniFile settings(dir_.Str() + "/config/" + device + ".ini");
            settings.WriteString("CS1", "IP", "127.0.0.1");
            settings.WriteString("CS1", "Port", std::to_string(port));
        }
    }

    // The simulator of the program's type (each MC reply 2 ms late, so that a cycle takes a
    // measurable time), and where the device's settings point.
    void StartSimulator() {
        if (IsMx()) {
            mc = std::make_unique<testsupport::PipedChild>(testsupport::ToolPath("MxPlcSimulator"),
                                                           std::vector<std::string>{"--port", "0", "--delay-ms", "2"});
            simulatorPort = mc->WaitReadyPort();
        } else {
            fins = std::make_unique<testsupport::FinsSimulatorChild>(std::vector<std::string>{});
            simulatorPort = fins->UdpPort();
        }
        ASSERT_NE(simulatorPort, 0);
        PointLinkAt(simulatorPort);
    }
    int ReadRegister(int word) {
        if (IsMx()) return testsupport::McRegisters(simulatorPort).Read("D" + std::to_string(word));
        return testsupport::FinsRegisters(simulatorPort, plc::FinsProtocol::kUdp).Read(word);
    }
    bool WriteRegister(int word, uint16_t value) {
        if (IsMx()) return testsupport::McRegisters(simulatorPort).Write("D" + std::to_string(word), value);
        return testsupport::FinsRegisters(simulatorPort, plc::FinsProtocol::kUdp).Write(word, value);
    }

    // The signal ends the program within about a second, with exit code 0, leaving only the
    // server's kernel objects.
    void ExpectSignalEndsIt(testsupport::ChildProcess& plc, int endSignal, const std::set<std::string>& serverObjects) {
        const auto start = Clock::now();
        plc.Kill(endSignal);
        EXPECT_EQ(plc.Wait(5s), 0);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
                  1000 * testsupport::TimingSlack(3));
        EXPECT_EQ(testsupport::KernelObjectFiles(name_), serverObjects);
    }

    const std::string device = "PLC01";
    const std::string program = (dir_.Path() / "bin" / (name_ + "_PLC01.exe")).string();
    Keys byHand;
    std::unique_ptr<testsupport::PipedChild> mc;
    std::unique_ptr<testsupport::FinsSimulatorChild> fins;
    uint16_t simulatorPort = 0;
};

TEST_P(PlcDeviceProgramTest, ItRunsTheServersDeviceAndSigtermEndsItLeavingNothingOfItsOwn) {
    StartSimulator();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<JexOstrelServer> server = MakeServer(true);
    ASSERT_TRUE(server->HasPortTable());
    JexOstrelClient client;
    client.SetServerName(name_);
    client.Open();
    ASSERT_TRUE(client.GetConnected());
    const std::set<std::string> serverObjects = testsupport::KernelObjectFiles(name_);
    ASSERT_FALSE(serverObjects.empty());

    testsupport::ChildProcess plc(program, {device});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(kId); }, 10s));
    EXPECT_FALSE(server->IsDeviceWarning(kId));
    if (IsMx()) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return server->GetDeviceCycleTime(kId) > 0; }, 5s))
            << "the MX device's own status, with its cycle time";
    }
    client.SetPortValue(kOut, 4321);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadRegister(100) == 4321; }, 5s));
    ASSERT_TRUE(WriteRegister(101, 888));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kIn) == 888; }, 5s));
    EXPECT_EQ(client.GetDeviceErrorCode(kId), 0);
    EXPECT_NE(testsupport::KernelObjectFiles(name_), serverObjects) << "the program's own end of the device bus";

    ExpectSignalEndsIt(plc, SIGTERM, serverObjects);
}

// A PLC that cannot be reached: the failed open is logged and stored as the error code; the
// pause after it (10 s for MX) does not hold up the end, by SIGTERM or by a hangup (the terminal a
// program started by hand ran from going away).
TEST_P(PlcDeviceProgramTest, AnExitSignalEndsItAsQuicklyWhileItsPlcCannotBeReached) {
    PointLinkAt(1); // nothing listens there
    std::unique_ptr<JexOstrelServer> server = MakeServer(true);
    JexOstrelClient client;
    client.SetServerName(name_);
    client.Open();
    const std::set<std::string> serverObjects = testsupport::KernelObjectFiles(name_);

    for (const int endSignal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(endSignal));
        testsupport::ChildProcess plc(program, {device});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetDeviceErrorCode(kId) != 0; }, 10s));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::KernelObjectFiles(name_) != serverObjects; }, 5s))
            << "the program's own end of the device bus";
        EXPECT_FALSE(server->IsDeviceConnected(kId));
        ExpectSignalEndsIt(plc, endSignal, serverObjects);
    }
}

// The program started a second time for the same device (by hand, beside the supervisor's):
// the second finds the device bus taken and ends with exit code 1 before it opens its PLC or
// takes a request; the first goes on serving.
TEST_P(PlcDeviceProgramTest, ASecondProgramOfTheDeviceEndsAtOnceAndTheFirstGoesOn) {
    StartSimulator();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<JexOstrelServer> server = MakeServer(true);
    JexOstrelClient client;
    client.SetServerName(name_);
    client.Open();
    testsupport::ChildProcess first(program, {device});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(kId); }, 10s));

    testsupport::ChildProcess second(program, {device});
    EXPECT_EQ(second.Wait(10s), 1);
    client.SetPortValue(kOut, 2468);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadRegister(100) == 2468; }, 5s));
    EXPECT_TRUE(first.Running());
}

TEST_P(PlcDeviceProgramTest, WrongArgumentsAndDevicesThatAreNotItsOwnEndItAtOnce) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{device, name_}, 2},           // no server argument
        {{"NOSUCHDEVICE"}, 1},
        {{"../" + device}, 1},
        {{"OTHERTYPE"}, 1},
        {{"NOSETTINGS"}, 1},
        {{"INPROCESS"}, 1},             // the server runs it itself
        {{"STALE"}, 1},                 // its settings file names another id
    };
    for (const Case& c : cases) {
        testsupport::ChildProcess plc(program, c.args);
        EXPECT_EQ(plc.Wait(10s), c.exitCode) << testing::PrintToString(c.args);
    }
    fs::remove(dir_.Path() / "config" / "OstrelServer.xml");
    testsupport::ChildProcess plc(program, {device});
    EXPECT_EQ(plc.Wait(10s), 1) << "no server file";
    EXPECT_TRUE(testsupport::KernelObjectFiles(name_).empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, PlcDeviceProgramTest,
                         testing::Values(Program{"OstrelMxDevice", "MX", "OMRON"},
                                         Program{"OstrelOmronDevice", "OMRON", "MX"}),
                         PrintProgram);

} // namespace
