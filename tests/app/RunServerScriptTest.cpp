// The demo script scripts/run-server.sh, run as a user runs it but on the programs already built,
// with a demo folder, a server name and ports of the test's own and no log viewer: Ctrl+C (SIGINT
// to its process group) stops everything cleanly, and nothing of the demo server is left in
// /dev/shm; a server killed with SIGKILL ends the script at once with the server's exit code.
#include "common/StringUtils.h"
#include "server/JexOstrelClient.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/KernelObjectFiles.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The processes whose command line holds the text (the simulators, by their test's ports).
std::vector<pid_t> ProcessesWithArgument(const std::string& text) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = testsupport::ReadBytes(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos && line.find("run-server.sh") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return pids;
}

class RunServerScriptTest : public ::testing::Test {
protected:
    RunServerScriptTest()
        // A folder whose name a shell pattern would read otherwise: the script takes it as it is.
        : demoDir(temp.Path() / "demo [1]*"), serverName(UpperCase(testsupport::UniqueName("RS"))) {
        // The demo configuration under the test's own server name.
        fs::create_directories(demoDir / "config");
        for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_SOURCE_DIR) / "app" / "demo-config")) {
            std::string bytes = testsupport::ReadBytes(entry.path());
            bytes = ReplaceString(bytes, "Name=\"DEMO\"", "Name=\"" + serverName + "\"");
            bytes = ReplaceString(bytes, "ServerName=DEMO\r", "ServerName=" + serverName + "\r");
            testsupport::WriteBytes(demoDir / "config" / entry.path().filename(), bytes);
        }
        // The script binds the simulators' ports a while after it is told them: ports the kernel
        // never hands out by itself cannot be taken by another process meanwhile.
        mcPort = testsupport::PortOutsideTheAutomaticRange();
        do {
            finsPort = testsupport::PortOutsideTheAutomaticRange();
        } while (finsPort != 0 && finsPort == mcPort);
        serverPort = apptest::FreeTcpPort();
    }
    ~RunServerScriptTest() override {
        // Whatever a failed test left running.
        if (script) script->Kill(SIGKILL);
        for (pid_t pid : Programs()) kill(pid, SIGKILL);
        for (pid_t pid : apptest::ProcessesOf(demoDir / "bin", "OstrelServer")) kill(pid, SIGKILL);
        for (const std::string& port : {std::to_string(mcPort), std::to_string(finsPort)})
            for (pid_t pid : ProcessesWithArgument("-port " + port)) kill(pid, SIGKILL);
    }

    // Runs the script in a process group of its own, headless, its output into a file. Without
    // the simulators' ports, it takes those of the demo configuration.
    void RunScript(bool simulatorPorts = true) {
        std::map<std::string, std::string> variables = {
            {"OSTREL_NO_BUILD", "1"},
            {"OSTREL_NO_VIEWER", "1"},
            {"OSTREL_BUILD_DIR", fs::path(OSTREL_SERVER_PROGRAM).parent_path().parent_path().string()},
            {"OSTREL_DEMO_DIR", demoDir.string()},
            {"OSTREL_MC_PORT", std::to_string(mcPort)},
            {"OSTREL_FINS_PORT", std::to_string(finsPort)},
            {"OSTREL_SERVER_PORT", std::to_string(serverPort)},
        };
        if (!simulatorPorts) {
            variables.erase("OSTREL_MC_PORT");
            variables.erase("OSTREL_FINS_PORT");
        }
        std::map<std::string, std::string> saved;
        for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* value = getenv(name)) saved[name] = value;
            unsetenv(name);
        }
        const int out = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // setsid execs the shell in the same process, which then leads a group of its own.
        script = std::make_unique<testsupport::ChildProcess>(
            "/usr/bin/setsid", std::vector<std::string>{"bash", std::string(OSTREL_SOURCE_DIR) + "/scripts/run-server.sh"},
            out, out);
        close(out);
        for (const auto& [name, value] : variables) unsetenv(name.c_str());
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }

    // The demo runs: its device program counts its input port 110 up, and a client reads it.
    bool DemoRuns() {
        const auto slack = testsupport::TimingSlack();
        if (!testsupport::WaitUntil([&] { return Programs().size() == 1; }, std::chrono::seconds(30 * slack)))
            return false;
        JexOstrelClient client;
        client.SetServerName(serverName);
        client.Open();
        return testsupport::WaitUntil([&] { return client.GetConnected() && client.GetPortValue(110) > 0; },
                                      std::chrono::seconds(15 * slack));
    }

    std::vector<pid_t> Programs() { return apptest::ProcessesOf(demoDir / "bin", serverName + "_DEMO01.exe"); }
    fs::path OutputPath() const { return temp.Path() / "script.out"; }
    std::string Output() const { return testsupport::ReadBytes(OutputPath()); }

    testsupport::TempDir temp{"ostrelscript"};
    fs::path demoDir;
    std::string serverName;
    testsupport::KernelObjectSweep sweep{serverName};
    uint16_t mcPort = 0, finsPort = 0, serverPort = 0;
    std::unique_ptr<testsupport::ChildProcess> script;
};

TEST_F(RunServerScriptTest, CtrlCStopsEverythingAndLeavesNothingInDevShm) {
    RunScript();
    ASSERT_TRUE(DemoRuns()) << Output();
    const std::string started = Output();
    EXPECT_NE(started.find("MC protocol simulator (MX01) listens on 127.0.0.1:" + std::to_string(mcPort) + " (TCP)."),
              std::string::npos)
        << started;
    EXPECT_NE(started.find("FINS simulator (OMRON01) listens on 127.0.0.1:" + std::to_string(finsPort) +
                           " (UDP and TCP)."),
              std::string::npos);
    EXPECT_NE(started.find("Server " + serverName + " runs headless (no display)"), std::string::npos);
    EXPECT_FALSE(testsupport::KernelObjectFiles(serverName).empty());
    // The ports asked for are the configuration's now.
    EXPECT_NE(testsupport::ReadBytes(demoDir / "config" / "MxStations.ini").find("Port=" + std::to_string(mcPort) + "\r\n"),
              std::string::npos);
    EXPECT_NE(testsupport::ReadBytes(demoDir / "config" / "OstrelServer.xml")
                  .find("<Port>" + std::to_string(serverPort) + "</Port>"),
              std::string::npos);

    kill(-script->Pid(), SIGINT);
    EXPECT_EQ(script->Wait(std::chrono::seconds(30 * testsupport::TimingSlack())), 0) << Output();
    EXPECT_NE(Output().find("Server " + serverName + " ended with exit code 0."), std::string::npos) << Output();
    EXPECT_TRUE(Programs().empty());
    EXPECT_TRUE(apptest::ProcessesOf(demoDir / "bin", "OstrelServer").empty());
    EXPECT_TRUE(ProcessesWithArgument("--port " + std::to_string(mcPort)).empty());
    EXPECT_TRUE(ProcessesWithArgument("--udp-port " + std::to_string(finsPort)).empty());
    EXPECT_EQ(testsupport::KernelObjectFiles(serverName), std::set<std::string>{});
}

TEST_F(RunServerScriptTest, AKilledServerEndsTheScriptWithItsExitCode) {
    RunScript();
    ASSERT_TRUE(DemoRuns()) << Output();
    const std::vector<pid_t> server = apptest::ProcessesOf(demoDir / "bin", "OstrelServer");
    ASSERT_EQ(server.size(), 1u);

    kill(server[0], SIGKILL);
    const auto killed = Clock::now();
    EXPECT_EQ(script->Wait(std::chrono::seconds(10)), 128 + SIGKILL) << Output();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(2 * testsupport::TimingSlack()));
    EXPECT_NE(Output().find("Server " + serverName + " ended with exit code 137."), std::string::npos) << Output();
    // The killed server's device program and the simulators are ended with it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Programs().empty(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(ProcessesWithArgument("--port " + std::to_string(mcPort)).empty());
}

// The demo configuration's ports (an earlier run's, or edited by hand) are where the simulators
// listen when no variable names others: the devices find their PLCs.
TEST_F(RunServerScriptTest, TheSimulatorsListenOnThePortsTheConfigurationGivesTheDevices) {
    const fs::path stations = demoDir / "config" / "MxStations.ini";
    const fs::path omron = demoDir / "config" / "OMRON01.ini";
    testsupport::WriteBytes(stations, ReplaceString(testsupport::ReadBytes(stations), "Port=5002", "Port=" + std::to_string(mcPort)));
    testsupport::WriteBytes(omron, ReplaceString(testsupport::ReadBytes(omron), "Port=9600", "Port=" + std::to_string(finsPort)));
    RunScript(false);
    ASSERT_TRUE(DemoRuns()) << Output();
    EXPECT_NE(Output().find("MC protocol simulator (MX01) listens on 127.0.0.1:" + std::to_string(mcPort) + " (TCP)."),
              std::string::npos)
        << Output();
    EXPECT_FALSE(ProcessesWithArgument("--port " + std::to_string(mcPort)).empty());
    EXPECT_FALSE(ProcessesWithArgument("--udp-port " + std::to_string(finsPort)).empty());
    kill(-script->Pid(), SIGINT);
    EXPECT_EQ(script->Wait(std::chrono::seconds(30 * testsupport::TimingSlack())), 0) << Output();
}

// A configuration without the PLC devices' settings files (devices deleted with their files)
// still runs its other devices.
TEST_F(RunServerScriptTest, AConfigurationWithoutThePlcSettingsFilesStillRuns) {
    fs::remove(demoDir / "config" / "MxStations.ini");
    fs::remove(demoDir / "config" / "OMRON01.ini");
    RunScript();
    ASSERT_TRUE(DemoRuns()) << Output();
    EXPECT_NE(Output().find("MC protocol simulator (MX01) listens on 127.0.0.1:" + std::to_string(mcPort) + " (TCP)."),
              std::string::npos)
        << Output();
    kill(-script->Pid(), SIGINT);
    EXPECT_EQ(script->Wait(std::chrono::seconds(30 * testsupport::TimingSlack())), 0) << Output();
}

// A simulator that cannot listen (its port taken) ends the script before the server starts,
// rather than leave its device talking to whatever holds the port.
TEST_F(RunServerScriptTest, ASimulatorThatCannotListenEndsTheScriptBeforeTheServerStarts) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(mcPort);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    RunScript();
    EXPECT_EQ(script->Wait(std::chrono::seconds(20 * testsupport::TimingSlack())), 1) << Output();
    close(holder);
    EXPECT_NE(Output().find("The MC protocol simulator could not listen"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("listens on"), std::string::npos) << Output();
    EXPECT_TRUE(apptest::ProcessesOf(demoDir / "bin", "OstrelServer").empty());
    EXPECT_TRUE(ProcessesWithArgument("--udp-port " + std::to_string(finsPort)).empty());
}

} // namespace
