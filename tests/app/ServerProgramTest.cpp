// The server program itself, run from a program folder of the test's own without a display: the
// automatic start, a second instance of the same server, and the end by SIGTERM, SIGINT or SIGHUP.
#include "common/StringUtils.h"
#include "platform/KernelObjectName.h"
#include "server/OstrelPortTable.h"
#include "server/OstrelPortTableNames.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/KernelObjectFiles.h"
#include "tests/support/PipedChild.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using servertest::Device;
using servertest::ServerXml;

// Whether the process blocks SIGTERM, SIGINT and (with hangup) SIGHUP already (then a signal
// ends it through Exit).
bool BlocksExitSignals(pid_t pid, bool hangup = true) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long wanted =
            (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (hangup ? 1ull << (SIGHUP - 1) : 0);
        return (mask & wanted) == wanted;
    }
    return false;
}

class ServerProgram : public ::testing::Test {
protected:
    ServerProgram()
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
    ~ServerProgram() override {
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

class ServerProgramTest : public ServerProgram, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Signals, ServerProgramTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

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

// Headless, nobody can mend a refused server file: the program says why on standard error and
// ends with exit code 2, so that a service manager sees it; the file stays as it was and nothing
// runs.
TEST_F(ServerProgram, HeadlessARefusedServerFileEndsWithExitCode2) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    // Line 1 the root, line 2 the settings and <Ports>, line 3 the device.
    const std::string good = testsupport::ReadBytes(configDir / "OstrelServer.xml");
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<Case> cases = {
        {"a bad closing tag", replaced("</Device>", "</Devce>"),
         "line 3: the end tag </Devce> does not match <Device> of line 3"},
        {"a stray <<", replaced("<Port PortNo", "<<Port PortNo"), "line 3: '<' is not followed by an element name"},
        {"cut short", good.substr(0, good.find("</Output>")), "line 3: the text ends inside <Output> of line 3"},
        {"a blank after '=' (read as part of the value)", replaced("<Port PortNo=", "<Port PortNo= "),
         "line 3: a blank after '=' of the attribute PortNo in the tag <Port>"},
        {"empty", "", "line 1: no root element"},
        {"not XML", "DEMO PASSIVE\r\n", "line 1: text before the root element"},
        {"binary bytes", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), "line 1: control character 0x02"},
    };
    const auto slack = testsupport::TimingSlack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(configDir / "OstrelServer.xml", c.bytes);
        // Standard error joins standard output, which the test reads.
        testsupport::PipedChild server("/bin/sh", {"-c", "exec \"$0\" 2>&1", (appDir / "OstrelServer").string()});
        const std::string expected = "[OstrelServer Error] Warning! Invalid server configuration file: " +
                                     (configDir / "OstrelServer.xml").string() + " (" + c.why + ").";
        std::vector<std::string> lines;
        while (const auto line = server.ReadLine(std::chrono::seconds(20 * slack))) lines.push_back(*line);
        EXPECT_EQ(server.Wait(std::chrono::seconds(20 * slack)), 2);
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(testsupport::ReadBytes(configDir / "OstrelServer.xml"), c.bytes);
        EXPECT_TRUE(DemoPrograms().empty());
        EXPECT_FALSE(TableExists());
    }
}

// The file functions read '\' as a folder separator, as the configuration's paths are written: a
// program installed under a folder whose name holds one would read and write another folder's
// configuration (another installation's, here a server of another name). The server program and a
// device program refuse to start instead, and touch nothing there.
TEST_F(ServerProgram, AProgramFolderWhosePathHoldsABackslashIsRefused) {
    const fs::path site = temp.Path() / "site\\inst";
    const fs::path other = temp.Path() / "site" / "inst";
    fs::create_directories(site / "app" / "Devices");
    fs::create_directories(other / "config");
    fs::copy(appDir, site / "app", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(configDir, site / "config");
    const std::string otherServer = UpperCase(testsupport::UniqueName("Q"));
    testsupport::WriteBytes(other / "config" / "OstrelServer.xml",
                            servertest::ServerFileText(otherServer, ServerXml{}));
    const std::string otherBytes = testsupport::ReadBytes(other / "config" / "OstrelServer.xml");
    const auto expected = [](const fs::path& folder) {
        return "Warning! The program folder " + folder.string() +
               "/ holds a '\\', which configuration paths read as a folder separator: install the program in "
               "another folder.";
    };
    const auto slack = testsupport::TimingSlack();
    struct Program {
        fs::path path;
        std::vector<std::string> arguments;
        int exitCode;
        std::string line;
    };
    const std::vector<Program> programs = {
        {site / "app" / "OstrelServer", {}, 2, "[OstrelServer Error] " + expected(site / "app")},
        {site / "app" / "Devices" / "OstrelDemoDevice.exe", {"DEMO01"}, 1,
         "OstrelDemoDevice: " + expected(site / "app" / "Devices")},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.path.string());
        std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" 2>&1", program.path.string()};
        arguments.insert(arguments.end(), program.arguments.begin(), program.arguments.end());
        testsupport::PipedChild child("/bin/sh", arguments);
        std::vector<std::string> lines;
        while (const auto line = child.ReadLine(std::chrono::seconds(20 * slack))) lines.push_back(*line);
        EXPECT_EQ(child.Wait(std::chrono::seconds(20 * slack)), program.exitCode);
        EXPECT_NE(std::find(lines.begin(), lines.end(), program.line), lines.end()) << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(testsupport::ReadBytes(other / "config" / "OstrelServer.xml"), otherBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(other / "config"), fs::directory_iterator{}), 1);
    EXPECT_FALSE(TableExists());
    ostrel::OstrelPortTable table;
    EXPECT_FALSE(table.Attach(otherServer));
}

// Headless, a missing server file whose default cannot be written leaves nothing to serve:
// the program says why on standard error and ends with exit code 2, as for a refused file.
TEST_F(ServerProgram, HeadlessAMissingServerFileThatCannotBeWrittenEndsWithExitCode2) {
    const fs::path serverFile = configDir / "OstrelServer.xml";
    fs::remove(serverFile);
    fs::create_directory(serverFile); // the file cannot be written while a folder holds its name
    const auto slack = testsupport::TimingSlack();
    testsupport::PipedChild server("/bin/sh", {"-c", "exec \"$0\" 2>&1", (appDir / "OstrelServer").string()});
    const std::string expected = "[OstrelServer Error] Warning! Could not write " + serverFile.string();
    std::vector<std::string> lines;
    while (const auto line = server.ReadLine(std::chrono::seconds(20 * slack))) lines.push_back(*line);
    EXPECT_EQ(server.Wait(std::chrono::seconds(20 * slack)), 2);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(expected, 0) == 0; }),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(DemoPrograms().empty());
    EXPECT_FALSE(TableExists());
}

// Headless, a start whose port table cannot be made (here another's object under its name, which
// grants others access) leaves nothing to serve: the program says why and ends with exit code 2,
// instead of running on with no table and device programs that attach to nothing.
TEST_F(ServerProgram, HeadlessAStartThatCannotMakeItsPortTableEndsWithExitCode2) {
    const std::string planted = platform::KernelObjectName::FilePath(
        platform::KernelObjectKind::SharedMemory, ostrel::OstrelPortTableNames::For(serverName).mapping);
    const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0664), 0);
    close(fd);
    const auto slack = testsupport::TimingSlack();
    testsupport::PipedChild server("/bin/sh", {"-c", "exec \"$0\" 2>&1", (appDir / "OstrelServer").string()});
    std::vector<std::string> lines;
    while (const auto line = server.ReadLine(std::chrono::seconds(20 * slack))) lines.push_back(*line);
    EXPECT_EQ(server.Wait(std::chrono::seconds(20 * slack)), 2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[OstrelServer Error] Warning! Can not create memory file!"),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(DemoPrograms().empty());
    fs::remove(planted);
}

// A display that no server answers (one that has ended, a session that only names one): the
// program runs without its window instead of aborting, and a signal ends it as usual.
TEST_F(ServerProgram, ADisplayThatNoServerAnswersRunsWithoutTheWindow) {
    int number = 500 + getpid() % 400;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const char* platform = getenv("QT_QPA_PLATFORM");
    const std::string savedPlatform = platform ? platform : "";
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    auto server = StartServer();
    unsetenv("DISPLAY");
    if (platform) setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);

    const auto slack = testsupport::TimingSlack();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return DemoPrograms().size() == 1 || !server->Running(); },
                                       std::chrono::seconds(20 * slack)));
    ASSERT_TRUE(server->Running()) << testsupport::ReadBytes(temp.Path() / "stderr.txt");
    EXPECT_EQ(DemoPrograms().size(), 1u);
    server->Kill(SIGTERM);
    EXPECT_EQ(server->Wait(std::chrono::seconds(20 * slack)), 0);
    EXPECT_TRUE(DemoPrograms().empty());
}

// Where a descriptor of the process leads.
std::string DescriptorTarget(pid_t pid, int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// Whether the process ignores SIGPIPE.
bool IgnoresBrokenPipes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1;
    return false;
}

// Started with its standard streams closed (by a launcher, or `>&-`), the first kernel objects
// would take descriptors 0-2, and a line to standard error would overwrite a mutex the server
// shares with its device programs: the server and its programs have them open on /dev/null, and
// a standard error that nobody reads any more ends neither.
TEST_F(ServerProgram, ClosedStandardStreamsAreOpenedOnDevNullAndABrokenPipeEndsNothing) {
    const auto slack = testsupport::TimingSlack();
    testsupport::ChildProcess server("/bin/sh", {"-c", "exec \"$0\" <&- >&- 2>&-", (appDir / "OstrelServer").string()});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return DemoPrograms().size() == 1; }, std::chrono::seconds(20 * slack)));
    const pid_t demo = DemoPrograms()[0];
    for (const pid_t pid : {server.Pid(), demo}) {
        const char* who = pid == demo ? "the device program" : "the server";
        // The program may still be on its way into main.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return IgnoresBrokenPipes(pid); }, std::chrono::seconds(5 * slack))) << who;
        for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(DescriptorTarget(pid, fd), "/dev/null") << who << ", fd " << fd;
    }
    server.Kill(SIGTERM);
    EXPECT_EQ(server.Wait(std::chrono::seconds(20 * slack)), 0);
    EXPECT_TRUE(DemoPrograms().empty());
}

// Started to outlive its terminal (nohup: SIGHUP ignored), the server keeps running, with its
// device program, when the terminal goes.
TEST_F(ServerProgram, StartedWithHangupsIgnoredItOutlivesItsTerminal) {
    const auto slack = testsupport::TimingSlack();
    testsupport::ChildProcess server("/bin/sh", {"-c", "trap '' HUP; exec \"$0\"", (appDir / "OstrelServer").string()});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return DemoPrograms().size() == 1; }, std::chrono::seconds(20 * slack)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return BlocksExitSignals(server.Pid(), false); }, std::chrono::seconds(5 * slack)));
    server.Kill(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(DemoPrograms().size(), 1u);
    server.Kill(SIGTERM);
    EXPECT_EQ(server.Wait(std::chrono::seconds(20 * slack)), 0);
    EXPECT_TRUE(DemoPrograms().empty());
}

} // namespace
