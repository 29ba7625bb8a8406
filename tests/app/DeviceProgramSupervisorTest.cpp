// The MX and OMRON device programs under the supervisor, as an operator sets them up: a device
// added through the device and port commands (External on), its link pointed at a PLC simulator
// in its settings file by hand, then Start. The supervisor copies the program the build placed
// in Devices/ and starts it; a client's set reaches the simulator's register within two device
// cycles; after SIGKILL the supervisor starts the program again and values flow again; SIGTERM
// ends it with exit code 0, and after Stop nothing of the server is left in /dev/shm.
#include "app/AddDeviceFormUnit.h"
#include "app/AddMemoryPortFormUnit.h"
#include "app/SpinEdit.h"
#include "common/JexIniFile.h"
#include "server/JexOstrelClient.h"
#include "server/JexOstrelServer.h"
#include "tests/app/support/EditingTestSupport.h"
#include "tests/support/FinsSimulatorChild.h"
#include "tests/support/KernelObjectFiles.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PlcRegisters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

using apptest::Choose;
using apptest::ClickBox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kIntervalMs = 100;
constexpr int kOut = 10; // D100 / DM100
constexpr int kIn = 11;  // D101 / DM101

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Two cycles of the device: the wait, the pause before the reads and the transfers.
long long TwoCycles() { return 2 * (kIntervalMs + 100) * testsupport::TimingSlack(); }

// The device programs as the build placed them: Devices/ beside the server program.
fs::path BuiltDevicesFolder() { return fs::path(OSTREL_SERVER_PROGRAM).parent_path() / "Devices"; }

class DeviceProgramSupervisorTest : public apptest::EditingTest, public testing::WithParamInterface<const char*> {
protected:
    bool IsMx() const { return std::string(GetParam()) == "MX"; }
    std::string ProgramName() const { return IsMx() ? "OstrelMxDevice" : "OstrelOmronDevice"; }
    std::string RunningName() const { return serverName + "_PLC01.exe"; }
    std::vector<pid_t> Running() { return apptest::ProcessesOf(appDir, RunningName()); }

    // Each MC reply comes 2 ms late, so that a cycle takes a measurable time.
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
    }

    // The device and its two ranges through the commands, as the operator enters them.
    void AddDeviceThroughTheCommands() {
        const char* area = IsMx() ? "D" : "DM";
        OnDeviceDialog([this](TAddDeviceForm& d) {
            Choose(d.ComboDeviceType, GetParam());
            Choose(d.ComboDeviceId, "3");
            d.EditDeviceName->setText("PLC01");
            d.EditInterval->setValue(kIntervalMs);
            EXPECT_TRUE(d.CheckExternalFlag->isChecked());
            ClickBox(d.CheckAutoRestartFlag);
            d.EditTimeoutMin->setValue(0);
            d.EditTimeoutSecond->setValue(5);
            if (IsMx()) {
                d.EditMxStationNo->setValue(1);
            } else {
                Choose(d.ComboOmronCPUTypes, "CS1");
                d.EditOmronNodeId->setValue(1);
            }
        });
        Click(form->BtnAddDevice);
        ASSERT_EQ(form->deviceIdByName.count("PLC01"), 1u);
        ASSERT_TRUE(form->deviceConfigs.at("PLC01").External);
        SelectDevice("PLC01");
        for (const bool input : {false, true}) {
            OnPortDialog([=](TAddMemoryPortForm& d) {
                d.SpinPortNumber->setValue(input ? kIn : kOut);
                ClickBox(input ? d.CheckIsInputInput : d.CheckIsInputOutput);
                Choose(d.ComboDeviceArea, area);
                d.SpinDeviceAddress->setValue(input ? 101 : 100);
                d.SpinExtension->setValue(1);
            });
            Click(form->BtnAddMemory);
        }
        ASSERT_EQ(form->devicePorts.at("PLC01").size(), 2u);
        EXPECT_TRUE(TakeBoxes().empty());
    }

    // The link settings the dialog does not hold, added to the files by hand.
    void PointTheLinkAtTheSimulator() {
        if (IsMx()) {
            const JexIniFile stations((configDir / "MxStations.ini").string());
            stations.WriteString("1", "LinkType", "QJ71E71");
            stations.WriteString("1", "IP", "127.0.0.1");
            stations.WriteString("1", "Port", std::to_string(simulatorPort));
        } else {
            const JexIniFile settings((configDir / "PLC01.ini").string());
            settings.WriteString("CS1", "IP", "127.0.0.1");
            settings.WriteString("CS1", "Port", std::to_string(simulatorPort));
        }
    }

    int ReadRegister(int word) {
        if (IsMx()) return testsupport::McRegisters(simulatorPort).Read("D" + std::to_string(word));
        return testsupport::FinsRegisters(simulatorPort, plc::FinsProtocol::kUdp).Read(word);
    }
    bool WriteRegister(int word, uint16_t value) {
        if (IsMx()) return testsupport::McRegisters(simulatorPort).Write("D" + std::to_string(word), value);
        return testsupport::FinsRegisters(simulatorPort, plc::FinsProtocol::kUdp).Write(word, value);
    }

    // The client's set reaches the register within two cycles, the register its port.
    void ValuesFlow(JexOstrelClient& client, int value) {
        const auto start = Clock::now();
        client.SetPortValue(kOut, value);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadRegister(100) == value; }, 5s));
        EXPECT_LE(MsSince(start), TwoCycles()) << "set to register";
        ASSERT_TRUE(WriteRegister(101, static_cast<uint16_t>(value + 1)));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return client.GetPortValue(kIn) == value + 1; }, 5s));
    }

    std::unique_ptr<testsupport::PipedChild> mc;
    std::unique_ptr<testsupport::FinsSimulatorChild> fins;
    uint16_t simulatorPort = 0;
};

TEST_P(DeviceProgramSupervisorTest, TheSupervisorRunsTheDeviceProgramAndStartsItAgainAfterSigkill) {
    StartSimulator();
    ASSERT_FALSE(HasFatalFailure());
    TMainForm& f = MakeEditingForm({});
    AddDeviceThroughTheCommands();
    ASSERT_FALSE(HasFatalFailure());
    PointTheLinkAtTheSimulator();
    const fs::path source = BuiltDevicesFolder() / (ProgramName() + ".exe");
    ASSERT_TRUE(fs::exists(source)) << "the build places the program in Devices/";
    PutDevicesProgram(ProgramName(), source.string());

    f.BtnStartServer->click();
    Tick();
    ASSERT_NE(f.server, nullptr);
    EXPECT_EQ(testsupport::ReadBytes(appDir / RunningName()), testsupport::ReadBytes(source)) << "copied from Devices/";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Running().size() == 1; }));
    const pid_t first = Running()[0];
    ASSERT_TRUE(testsupport::WaitUntil([&] { return f.server->IsDeviceConnected(3); }, 10s));
    EXPECT_FALSE(f.server->IsDeviceWarning(3));
    if (IsMx()) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return f.server->GetDeviceCycleTime(3) > 0; }, 5s));
    }

    auto client = std::make_unique<JexOstrelClient>();
    client->SetServerName(serverName);
    client->Open();
    ASSERT_TRUE(client->GetConnected());
    ValuesFlow(*client, 4321);
    ASSERT_FALSE(HasFatalFailure());

    // Killed: started again by the supervisor, either at once (an exited program) or by the
    // watchdog once the server has seen no status for its time-out, which the fake tick jumps.
    kill(first, SIGKILL);
    tick.Advance(61000);
    pid_t second = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            Tick();
            const std::vector<pid_t> now = Running();
            second = now.size() == 1 && now[0] != first ? now[0] : 0;
            return second != 0;
        },
        std::chrono::seconds(30 * testsupport::TimingSlack())));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return f.server->IsDeviceConnected(3); }, 10s));
    ValuesFlow(*client, 1234);
    ASSERT_FALSE(HasFatalFailure());

    // SIGTERM: exit code 0; after Stop nothing of the server, the programs included, is left.
    kill(second, SIGTERM);
    int status = -1;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return waitpid(second, &status, WNOHANG) == second; }, 5s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    client.reset();
    f.BtnStopServer->click();
    Tick();
    EXPECT_EQ(f.server, nullptr);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::KernelObjectFiles(serverName).empty(); }, 5s))
        << testing::PrintToString(testsupport::KernelObjectFiles(serverName));
}

INSTANTIATE_TEST_SUITE_P(Types, DeviceProgramSupervisorTest, testing::Values("MX", "OMRON"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
