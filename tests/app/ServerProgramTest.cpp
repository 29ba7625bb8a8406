// The server program itself, run from a program folder of the test's own without a display: the
// automatic start, a second instance of the same server, and the end by SIGTERM or SIGINT.
#include "common/StringUtils.h"
#include "server/OstrelPortTable.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/KernelObjectFiles.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using servertest::Device;
using servertest::ServerXml;

// Whether the process blocks SIGTERM and SIGINT already (then a signal ends it through Exit).
bool BlocksExitSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long wanted = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
        return (mask & wanted) == wanted;
    }
    return false;
}

class ServerProgramTest : public ::testing::TestWithParam<int> {
protected:
    ServerProgramTest()
        : appDir(temp.Path() / "app"), configDir(temp.Path() / "config"),
          serverName(UpperCase(testsupport::UniqueName("P"))) {
        fs::create_directories(appDir / "Devices");
        fs::create_directories(configDir);
        fs::copy_file(OSTREL_SERVER_PROGRAM, appDir / "OstrelServer");
        fs::copy_file(testsupport::ToolPath("OstrelDemoDevice"), appDir / "Devices" / "OstrelDemoDevice.exe");
        testsupport::WriteBytes(configDir / "MemoryDevice.xml",
                                "<Devices><OTHERS External=\"OstrelDemoDevice\"></OTHERS></Devices>\r\n");
        ServerXml xml;
        xml.settings = "<Server><Port>" + std::to_string(apptest::FreeTcpPort()) + "</Port></Server>";
        xml.devices = {Device{"DEMO01", "OTHERS", 1, {}, {{100, 2}}}};
        testsupport::WriteBytes(configDir / "OstrelServer.xml", servertest::ServerFileText(serverName, xml));
        testsupport::WriteBytes(configDir / "DEMO01.ini", apptest::IniText({"[Config]", "External=1"}));
        Options("1");
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* value = getenv(name)) saved[name] = value;
            unsetenv(name);
        }
    }
    ~ServerProgramTest() override {
        for (pid_t pid : DemoPrograms()) kill(pid, SIGKILL);
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }

    void Options(const std::string& autoStartup) {
        testsupport::WriteBytes(configDir / "OstrelServer.ini",
                                apptest::IniText({"[COMMON]", "AutoStartup=" + autoStartup}));
    }
    // The server program, its standard error into a file of its own.
    std::unique_ptr<testsupport::ChildProcess> StartServer(const std::string& stderrFile = "stderr.txt") {
        const int fd = open((temp.Path() / stderrFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto child = std::make_unique<testsupport::ChildProcess>((appDir / "OstrelServer").string(),
                                                                 std::vector<std::string>{}, -1, fd);
        if (fd >= 0) close(fd);
        return child;
    }
    std::vector<pid_t> DemoPrograms() { return apptest::ProcessesOf(appDir, serverName + "_DEMO01.exe"); }
    bool TableExists() {
        ostrel::OstrelPortTable table;
        return table.Attach(serverName);
    }

    testsupport::TempDir temp{"ostrelprogram"};
    fs::path appDir;
    fs::path configDir;
    std::string serverName;
    testsupport::KernelObjectSweep sweep{serverName}; // after what the test kills
    std::map<std::string, std::string> saved;
};

INSTANTIATE_TEST_SUITE_P(Signals, ServerProgramTest, ::testing::Values(SIGTERM, SIGINT));

TEST_P(ServerProgramTest, AutomaticStartSecondInstancesAndTheEndBySignal) {
    const int endSignal = GetParam();
    const int otherSignal = endSignal == SIGTERM ? SIGINT : SIGTERM;
    const auto slack = testsupport::TimingSlack();

    auto first = StartServer();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return DemoPrograms().size() == 1; }, std::chrono::seconds(20 * slack)));
    const std::vector<pid_t> demo = DemoPrograms();
    EXPECT_TRUE(TableExists());

    // A second instance with the automatic start gives up at once, says why on stderr and
    // fails.
    auto second = StartServer("second.txt");
    EXPECT_EQ(second->Wait(std::chrono::seconds(20 * slack)), 1);
    EXPECT_NE(testsupport::ReadBytes(temp.Path() / "second.txt")
                  .find("Warning! Ostrel Server '" + serverName + "' is already running!\n"),
              std::string::npos);
    EXPECT_EQ(DemoPrograms(), demo);

    // One without it stays stopped until a signal ends it; it never touched the first's program.
    Options("0");
    auto third = StartServer();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return BlocksExitSignals(third->Pid()); }, std::chrono::seconds(10 * slack)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    third->Kill(otherSignal);
    EXPECT_EQ(third->Wait(std::chrono::seconds(20 * slack)), 0);
    EXPECT_EQ(DemoPrograms(), demo);
    EXPECT_TRUE(first->Running());

    // The signal ends the first through Exit: its programs and its port table go with it.
    first->Kill(endSignal);
    EXPECT_EQ(first->Wait(std::chrono::seconds(20 * slack)), 0);
    EXPECT_TRUE(DemoPrograms().empty());
    EXPECT_FALSE(TableExists());
    // The device program was asked to end (SIGTERM) and removed its own objects too.
    EXPECT_EQ(testsupport::KernelObjectFiles(serverName), std::set<std::string>{});
}

} // namespace
