// The supervisor tick and its commands on a real server object and real device programs: the
// program is the process probe, placed in Devices/ as the catalogue's external program.
#include "app/ExitSignalNotifier.h"
#include "common/JexIniFile.h"
#include "config/GlobalServerName.h"
#include "devices/JexOstrelDeviceMx.h"
#include "devices/JexOstrelDeviceOmron.h"
#include "platform/GuiLoop.h"
#include "platform/KernelObjectName.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "server/OstrelPortTable.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/ReadyChild.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using apptest::FormTest;
using servertest::Device;
using servertest::ServerXml;
namespace fs = std::filesystem;

// Waits until the process has ended (a zombie counts), without reaping it: that stays the
// supervisor's.
bool EndsSoon(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd entry{pidfd, POLLIN, 0};
    const bool ended = poll(&entry, 1, 10000) == 1;
    close(pidfd);
    return ended;
}

bool TableExists(const std::string& serverName) {
    ostrel::OstrelPortTable table;
    return table.Attach(serverName);
}

class SupervisorTest : public FormTest {
protected:
    SupervisorTest() {
        PutTestCatalogue();
        PutDevicesProgram("OstrelDemoDevice", testsupport::HelperPath("process_probe"));
    }

    // One external device DEMO01 (the demo program) with the settings lines given.
    void PutDemoDevice(const std::vector<std::string>& settings, const std::string& mode = "Passive",
                       const std::string& ignore = "NO") {
        ServerXml xml;
        xml.mode = mode;
        xml.ignore = ignore;
        xml.devices = {Device{"DEMO01", "OTHERS", 1, {}, {{100, 2}}}};
        PutServerFile(xml);
        std::vector<std::string> lines = {"[Config]", "External=1"};
        lines.insert(lines.end(), settings.begin(), settings.end());
        PutConfig("DEMO01.ini", apptest::IniText(lines));
    }

    std::string ProgramName() const { return serverName + "_DEMO01.exe"; }
    fs::path ReportPath() const { return appDir / "DEMO01"; }

    // The pid in the demo program's report, once the report of a process other than `not` is
    // there; 0 when none comes in time.
    pid_t ReportedPid(pid_t notThis = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pid_t pid = 0;
        testsupport::WaitUntil([&] {
            const std::string report = testsupport::ReadBytes(ReportPath());
            const size_t at = report.find("pid=");
            if (at == std::string::npos || report.find("ready") == std::string::npos) return false;
            pid = static_cast<pid_t>(std::stol(report.substr(at + 4)));
            return pid != notThis;
        }, timeout);
        return pid == notThis ? 0 : pid;
    }

    std::vector<pid_t> Running() { return apptest::ProcessesOf(appDir, ProgramName()); }

    // Whether the next tick restarted the program running as pid; pid then names the new one.
    bool RestartsOnNextTick(pid_t& pid) {
        Tick();
        // A restart ends the old program before the tick returns; the new one reports soon.
        if (!Running().empty() && Running() == std::vector<pid_t>{pid}) return false;
        const pid_t now = ReportedPid(pid);
        if (now == 0) return false;
        pid = now;
        return true;
    }
    std::string ProgramPath() const { return appDir.string() + "/" + ProgramName(); }

    // The supervisor's lines (log name: the server name) once the line wanted has come, or all
    // of them when it does not come in time.
    std::vector<std::string> SupervisorLines(testsupport::LogViewerRecorder& log, const std::string& wanted = "",
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (wanted.empty()) return SupervisorLinesWhen(log, [](const auto&) { return false; }, std::chrono::milliseconds(200));
        return SupervisorLinesWhen(
            log, [&](const std::vector<std::string>& lines) { return std::find(lines.begin(), lines.end(), wanted) != lines.end(); },
            timeout);
    }
    // The lines once done(lines) holds (they reach the recorder on its own thread), or at the timeout.
    template <class Done>
    std::vector<std::string> SupervisorLinesWhen(testsupport::LogViewerRecorder& log, Done done,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<std::string> lines;
        testsupport::WaitUntil([&] {
            lines = log.Warnings(serverName);
            return done(lines);
        }, timeout);
        return lines;
    }

    void StartServer() {
        form->BtnStartServer->click();
        Tick();
    }
};

TEST_F(SupervisorTest, TicksCreateAndDeleteTheServerObject) {
    ServerXml xml;
    xml.devices = {Device{"VR01", "VIRTUAL", 1, {}, {{10, 3}}}};
    PutServerFile(xml);
    TMainForm& f = MakeForm();
    Tick();
    EXPECT_EQ(f.server, nullptr);

    f.BtnStartServer->click();
    EXPECT_TRUE(f.running);
    EXPECT_FALSE(f.canClose);
    EXPECT_EQ(f.server, nullptr); // the command creates nothing itself
    Tick();
    ASSERT_NE(f.server, nullptr);
    EXPECT_TRUE(TableExists(serverName));
    f.BtnStartServer->click(); // a second Start does nothing
    Tick();

    f.BtnStopServer->click();
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(f.canClose);
    EXPECT_NE(f.server, nullptr);
    Tick();
    EXPECT_EQ(f.server, nullptr);
    EXPECT_FALSE(TableExists(serverName));
}

// Programs left from an earlier run: start-up ends the device's program and every process
// named after the device (the configuration reader's request).
TEST_F(SupervisorTest, StartUpEndsProgramsLeftFromAnEarlierRun) {
    PutDemoDevice({});
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / ProgramName());
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / "DEMO01.exe");
    testsupport::ChildProcess program((appDir / ProgramName()).string(), {(temp.Path() / "a").string()});
    testsupport::ChildProcess named((appDir / "DEMO01.exe").string(), {(temp.Path() / "b").string()});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(temp.Path() / "a") && fs::exists(temp.Path() / "b"); }));

    MakeForm();
    // Asked to end first (SIGTERM), as every device program is.
    EXPECT_EQ(program.Wait(std::chrono::seconds(5)), 128 + SIGTERM);
    EXPECT_EQ(named.Wait(std::chrono::seconds(5)), 128 + SIGTERM);
}

// A server that died leaves its programs running, and a device deleted before the next start
// has no start of its own to end its program, which would go on writing into ports that may now
// be another device's. The start ends the program of every copy of this server's whose device is
// not configured, and no other program.
TEST_F(SupervisorTest, AStartEndsTheProgramsOfDevicesNoLongerConfigured) {
    PutDemoDevice({});
    TMainForm& f = MakeForm();
    // No server "<name>_GONE" runs: the copy is this server's, for a device "GONE_1".
    const std::string orphanName = serverName + "_GONE_1.exe";
    // Other servers' copies (one of a running server whose name begins with this one's and
    // '_'), and a file that is no copy.
    testsupport::ReadyChild otherServer("kernel_objects", {"lock-hold", "Global\\" + serverName + "_B.exe", "{ready}"});
    ASSERT_TRUE(otherServer.WaitReady());
    const std::vector<std::string> strangerNames = {"OTHER_GONE.exe", serverName + "_B_DEV.exe",
                                                    serverName + "_GONE.exe.old"};
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / orphanName);
    for (const std::string& name : strangerNames) fs::copy_file(testsupport::HelperPath("process_probe"), appDir / name);
    testsupport::ChildProcess orphan((appDir / orphanName).string(), {(temp.Path() / "orphan").string()});
    std::vector<std::unique_ptr<testsupport::ChildProcess>> strangers;
    for (size_t i = 0; i < strangerNames.size(); ++i)
        strangers.push_back(std::make_unique<testsupport::ChildProcess>(
            (appDir / strangerNames[i]).string(), std::vector<std::string>{(temp.Path() / std::to_string(i)).string()}));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return fs::exists(temp.Path() / "orphan") && fs::exists(temp.Path() / "0") && fs::exists(temp.Path() / "1") &&
               fs::exists(temp.Path() / "2");
    }));

    StartServer();
    EXPECT_EQ(orphan.Wait(std::chrono::seconds(5)), 128 + SIGTERM);
    ASSERT_NE(ReportedPid(), 0) << "the configured device's program runs";
    for (size_t i = 0; i < strangers.size(); ++i) {
        auto& stranger = strangers[i];
        EXPECT_TRUE(stranger->Running()) << strangerNames[i];
        stranger->Kill();
        stranger->Wait();
    }
    f.BtnStopServer->click();
    Tick();

    // While a server runs whose name this one's begins with, followed by '_' (the test's names
    // hold '_'), a copy under this one's name may be that server's, for a device whose name holds
    // the rest: it is left to it.
    const std::string shorterName = serverName.substr(0, serverName.rfind('_'));
    testsupport::ReadyChild shorterServer("kernel_objects", {"lock-hold", "Global\\" + shorterName + ".exe", "{ready}"});
    ASSERT_TRUE(shorterServer.WaitReady());
    const std::string shorterCopy = serverName + "_DEV.exe";
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / shorterCopy);
    testsupport::ChildProcess shorters((appDir / shorterCopy).string(), {(temp.Path() / "shorter").string()});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(temp.Path() / "shorter"); }));
    StartServer();
    EXPECT_TRUE(shorters.Running()) << shorterCopy;
    shorters.Kill();
    shorters.Wait();
    f.BtnStopServer->click();
    Tick();
    shorterServer.Kill();
    shorterServer.Wait();
    fs::remove(platform::KernelObjectName::FilePath(platform::KernelObjectKind::Lock, "Global\\" + shorterName + ".exe"));
}

// A device program running at a start that runs none for its device was left by a server of
// this name that was killed: in simulation and ACTIVE modes (which run no device program), or for
// a device since set to run in the server's process. Left, it would publish into the table over
// the simulated, mirrored or driver's values. The start ends it.
TEST_F(SupervisorTest, AStartEndsAProgramLeftFromAnEarlierRunThatItDoesNotRun) {
    struct Case {
        const char* name;
        const char* mode;
        const char* ignore;
        bool external;
    };
    const Case cases[] = {
        {"simulation", "Passive", "YES", true},
        {"a mirror", "Active", "NO", true},
        {"a device no longer external", "Passive", "NO", false},
        {"a device no longer external, in simulation", "Passive", "YES", false},
        {"a device no longer external, on a mirror", "Active", "NO", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        PutDemoDevice({}, c.mode, c.ignore);
        if (!c.external) PutConfig("DEMO01.ini", apptest::IniText({"[Config]", "External=0"}));
        TMainForm& f = MakeForm();
        if (!fs::exists(appDir / ProgramName()))
            fs::copy_file(testsupport::HelperPath("process_probe"), appDir / ProgramName());
        const fs::path started = temp.Path() / ("left-" + std::to_string(&c - cases));
        testsupport::ChildProcess left((appDir / ProgramName()).string(), {started.string()});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(started); }));

        StartServer();
        ASSERT_NE(f.server, nullptr);
        EXPECT_EQ(left.Wait(std::chrono::seconds(5)), 128 + SIGTERM);
        EXPECT_TRUE(Running().empty()) << "no program is started for the device";
        f.BtnStopServer->click();
        Tick();
    }
}

// The in-process PLC devices in simulator mode: a tick after Start creates and opens them beside
// the server object, a tick after Stop deletes them after the server object.
TEST_F(SupervisorTest, TicksCreateAndDeleteInProcessDevices) {
    fs::remove(configDir / "MemoryDevice.xml"); // start-up writes the default catalogue: MX, OMRON
    ServerXml xml;
    xml.devices = {Device{"MXS1", "MX", 1, {{20, 2}}, {{10, 2}}}, Device{"OMS1", "OMRON", 2, {{40, 2}}, {{30, 2}}}};
    PutServerFile(xml);
    PutConfig("MXS1.xml", "<PLC><Input><Block Device=\"D\" Address=\"100\" Port=\"20\" Extension=\"2\" WriteOnly=\"0\"/>"
                          "</Input><Output><Block Device=\"D\" Address=\"0\" Port=\"10\" Extension=\"2\" WriteOnly=\"0\"/>"
                          "</Output></PLC>");
    PutConfig("OMS1.xml", "<PLC><Input><Block Device=\"DM\" Address=\"100\" Port=\"40\" Extension=\"2\" WriteOnly=\"0\"/>"
                          "</Input><Output><Block Device=\"DM\" Address=\"0\" Port=\"30\" Extension=\"2\" WriteOnly=\"0\"/>"
                          "</Output></PLC>");
    PutConfig("MXS1.ini", apptest::IniText({"[Config]", "Simulator=1", "Interval=20"}));
    PutConfig("OMS1.ini", apptest::IniText({"[Config]", "Simulator=1", "Interval=20"}));
    TMainForm& f = MakeForm();
    ASSERT_EQ(f.devicePorts["MXS1"].size(), 2u);

    sleeps.clear();
    StartServer();
    ASSERT_NE(f.server, nullptr);
    ASSERT_EQ(f.mxDevices.count("MXS1"), 1u);
    ASSERT_EQ(f.omronDevices.count("OMS1"), 1u);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(30), std::chrono::milliseconds(30)}));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return f.mxDevices["MXS1"]->GetAttached(); }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return f.server->IsDeviceConnected(1) && f.server->IsDeviceConnected(2); }));
    Tick();
    EXPECT_EQ(TMainForm::NodePicture(f.deviceRootNode->child(0)), 9);
    EXPECT_EQ(TMainForm::NodePicture(f.deviceRootNode->child(1)), 9);

    // Restart from the tree reaches the device; the supervision state stays.
    f.TreeView1->setCurrentItem(f.deviceRootNode->child(0));
    f.Restart1->trigger();
    EXPECT_EQ(f.mxDevices.size(), 1u);

    f.BtnStopServer->click();
    sleeps.clear();
    Tick();
    EXPECT_EQ(f.server, nullptr);
    EXPECT_TRUE(f.mxDevices.empty());
    EXPECT_TRUE(f.omronDevices.empty());
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100), std::chrono::milliseconds(100)}));
    EXPECT_FALSE(TableExists(serverName));
}

TEST_F(SupervisorTest, AServerOfTheSameNameRunningElsewhere) {
    PutDemoDevice({});
    // That server's device programs run already.
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / ProgramName());
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / "DEMO01.exe");
    testsupport::ChildProcess program((appDir / ProgramName()).string(), {(temp.Path() / "a").string()});
    testsupport::ChildProcess named((appDir / "DEMO01.exe").string(), {(temp.Path() / "b").string()});
    testsupport::ReadyChild other("kernel_objects", {"lock-hold", "Global\\" + serverName + ".exe", "{ready}"});
    ASSERT_TRUE(other.WaitReady());

    TMainForm& f = MakeForm();
    f.BtnStartServer->click();

    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "Warning! Ostrel Server '" + serverName + "' is already running!");
    EXPECT_EQ(prompts.boxes[0].caption, "Warning");
    EXPECT_EQ(prompts.boxes[0].flags, platform::MbIconError);
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(f.canClose);
    EXPECT_EQ(f.EditStatus->text(), "Stopped");
    // Neither start-up, Start, Stop nor Exit of this instance ends the other's program.
    f.BtnStopServer->click();
    f.eXit1->trigger();
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(named.Running());
    EXPECT_TRUE(endedWith.empty());
}

// A file under the instance lock's name that is not ours (here: open to others) makes the lock
// impossible for every instance, so it tells nothing about who runs the server. Then only an
// instance that runs the server ends the device programs.
TEST_F(SupervisorTest, AnInstanceLockThatCannotBeMadeLeavesProgramsToTheRunningInstance) {
    PutDemoDevice({});
    const std::string lockPath =
        platform::KernelObjectName::FilePath(platform::KernelObjectKind::Lock, "Global\\" + serverName + ".exe");
    const int planted = open(lockPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(planted, 0) << lockPath;
    fchmod(planted, 0666);
    close(planted);
    struct Remove {
        std::string path;
        ~Remove() { unlink(path.c_str()); }
    } remove{lockPath};
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / ProgramName());
    testsupport::ChildProcess program((appDir / ProgramName()).string(), {(temp.Path() / "a").string()});

    // Start-up's Stop and a Stop of an instance that never ran leave the program alone.
    TMainForm& f = MakeForm();
    f.BtnStopServer->click();
    EXPECT_TRUE(program.Running());

    // The start goes on without the lock; this instance's Stop ends the programs.
    f.BtnStartServer->click();
    EXPECT_TRUE(f.running);
    f.BtnStopServer->click();
    EXPECT_TRUE(EndsSoon(program.Pid()));
}

TEST_F(SupervisorTest, AutomaticStartBesideARunningServerEndsTheProcess) {
    PutDemoDevice({});
    PutOptions({"AutoStartup=1"});
    testsupport::LogViewerRecorder log;
    testsupport::ReadyChild other("kernel_objects", {"lock-hold", "Global\\" + serverName + ".exe", "{ready}"});
    ASSERT_TRUE(other.WaitReady());

    MakeForm();
    EXPECT_EQ(endedWith, std::vector<int>{TMainForm::kExitAlreadyRunning});
    EXPECT_NE(TMainForm::kExitAlreadyRunning, 0);
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const std::vector<std::string> warnings = log.Warnings("IOServerLog");
        return std::count(warnings.begin(), warnings.end(),
                          "Warning! Ostrel Server '" + serverName + "' is already running!") > 0;
    }));
}

TEST_F(SupervisorTest, TheDemoProgramIsCopiedStartedAndEnded) {
    PutDemoDevice({});
    testsupport::LogViewerRecorder log;
    TMainForm& f = MakeForm();
    sleeps.clear();
    StartServer();

    const fs::path program = appDir / ProgramName();
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(testsupport::ReadBytes(program), testsupport::ReadBytes(testsupport::HelperPath("process_probe")));
    const pid_t pid = ReportedPid();
    ASSERT_NE(pid, 0);
    const std::string report = testsupport::ReadBytes(ReportPath());
    EXPECT_NE(report.find("argv=" + program.string() + "\nargv=DEMO01\ncwd=" + fs::canonical(appDir).string() + "\n"),
              std::string::npos);
    EXPECT_NE(report.find("session=1\nblocked=0\n"), std::string::npos);
    EXPECT_EQ(Running(), std::vector<pid_t>{pid});
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000), std::chrono::milliseconds(500)}));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return log.Warnings(serverName) == std::vector<std::string>{"Exec:", program.string()}; }));

    // Stop ends it.
    f.BtnStopServer->click();
    EXPECT_TRUE(Running().empty());
    Tick();
    EXPECT_EQ(f.server, nullptr);

    // A program file that exists is not copied again.
    testsupport::WriteBytes(program, testsupport::ReadBytes(testsupport::HelperPath("process_probe")) + "x");
    fs::permissions(program, fs::perms::owner_all);
    sleeps.clear();
    StartServer();
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    EXPECT_EQ(testsupport::ReadBytes(program).back(), 'x');
}

// Stop and Start both served before the next tick (queued behind a long tick): that tick takes
// the server object down all the same, and the one after builds it and starts the programs
// again; without AutoRestart nothing else would bring the program back.
TEST_F(SupervisorTest, StopThenStartBeforeTheNextTickStartsEverythingAgain) {
    PutDemoDevice({"AutoRestart=0"});
    testsupport::LogViewerRecorder log;
    TMainForm& f = MakeForm();
    StartServer();
    const pid_t first = ReportedPid();
    ASSERT_NE(first, 0);

    f.BtnStopServer->click();
    f.BtnStartServer->click();
    EXPECT_TRUE(f.running);
    EXPECT_TRUE(Running().empty());
    Tick();
    EXPECT_EQ(f.server, nullptr);
    EXPECT_FALSE(TableExists(serverName));
    Tick();
    ASSERT_NE(f.server, nullptr);
    EXPECT_TRUE(TableExists(serverName));
    const pid_t second = ReportedPid(first);
    ASSERT_NE(second, 0);
    EXPECT_EQ(Running(), std::vector<pid_t>{second});
    EXPECT_EQ(f.EditStatus->text(), "Running");
    const std::vector<std::string> lines = SupervisorLinesWhen(
        log, [](const std::vector<std::string>& seen) { return std::count(seen.begin(), seen.end(), "Exec:") >= 2; });
    EXPECT_EQ(lines, (std::vector<std::string>{"Exec:", ProgramPath(), "Exec:", ProgramPath()}));
}

TEST_F(SupervisorTest, AnUnsafeExternalProgramNameIsNotCopied) {
    PutConfig("MemoryDevice.xml", "<Devices><OTHERS External=\"../Devices/OstrelDemoDevice\"></OTHERS></Devices>");
    fs::create_directories(appDir / "Devices" / ".." / "Devices");
    PutDemoDevice({});
    MakeForm();
    StartServer();
    ASSERT_NE(form->server, nullptr);
    EXPECT_FALSE(fs::exists(appDir / ProgramName()));
}

TEST_F(SupervisorTest, ASilentProgramIsRestartedAfterItsTimeOut) {
    PutDemoDevice({"AutoRestart=1", "TimeoutValue=3"});
    testsupport::LogViewerRecorder log;
    MakeForm();
    StartServer();
    const pid_t first = ReportedPid();
    ASSERT_NE(first, 0);

    // The first supervising tick sees it offline: the period starts there (3 s = 10 ticks).
    Tick();
    Ticks(9);
    EXPECT_EQ(Running(), std::vector<pid_t>{first});
    Tick();
    const pid_t second = ReportedPid(first);
    ASSERT_NE(second, 0);
    EXPECT_EQ(Running(), std::vector<pid_t>{second});
    // The restart says which program and why, and starts it with the start's lines.
    const std::string why =
        "Device program " + ProgramPath() + " restarted: device DEMO01 not connected 3 s after its start (TimeoutValue 3 s)";
    EXPECT_EQ(SupervisorLines(log, why), (std::vector<std::string>{"Exec:", ProgramPath(), why, "Exec:", ProgramPath()}));

    // The next period starts at the first tick after the restart.
    Ticks(10);
    EXPECT_EQ(Running(), std::vector<pid_t>{second});
    Tick();
    EXPECT_NE(ReportedPid(second), 0);
}

// A program that cannot be copied or started gives one line with its path and the reason, and
// no more while the failures go on (with AutoRestart it is tried again, with growing pauses).
TEST_F(SupervisorTest, AProgramThatCannotStartIsReportedOncePerRunOfFailures) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string reason;
    };
    const std::string source = appDir.string() + "/Devices/OstrelDemoDevice.exe";
    const Case cases[] = {
        {"no program to copy", [&] { fs::remove(source); },
         "it is missing and could not be copied from " + source + " (No such file or directory)"},
        {"not executable",
         [&] {
             testsupport::WriteBytes(appDir / ProgramName(), "not a program");
             fs::permissions(appDir / ProgramName(), fs::perms::owner_read | fs::perms::owner_write);
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutDevicesProgram("OstrelDemoDevice", testsupport::HelperPath("process_probe"));
        fs::remove(appDir / ProgramName());
        fs::remove(ReportPath());
        PutDemoDevice({"AutoRestart=1", "TimeoutValue=1000"});
        c.breakIt();
        testsupport::LogViewerRecorder log;
        TMainForm& f = MakeForm();
        StartServer();
        Ticks(300); // 90 s: tried again after 1, 2, 4 ... 60 s
        const std::string failure = "Warning! Device program " + ProgramPath() + " could not be started: " + c.reason;
        auto execs = [](const std::vector<std::string>& lines) { return std::count(lines.begin(), lines.end(), "Exec:"); };
        std::vector<std::string> lines =
            SupervisorLinesWhen(log, [&](const std::vector<std::string>& seen) { return execs(seen) >= 7; });
        EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 1);
        EXPECT_GE(execs(lines), 7) << "tried again";
        EXPECT_TRUE(Running().empty());

        // Mended, it starts at the next try; and it was not tried more often than every 60 s.
        fs::remove(appDir / ProgramName());
        PutDevicesProgram("OstrelDemoDevice", testsupport::HelperPath("process_probe"));
        const uint64_t mended = tick.Get();
        for (int i = 0; i < 210 && Running().empty(); ++i) Tick();
        EXPECT_NE(ReportedPid(), 0);
        EXPECT_LE(tick.Get() - mended, 60000u + TMainForm::kTimerInterval);
        lines = SupervisorLines(log);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 1);
        ASSERT_NE(f.ProgramWatch("DEMO01"), nullptr);
        EXPECT_FALSE(f.ProgramWatch("DEMO01")->RestartPending());
        form.reset();
        platform::KillProcessByName(ProgramName(), appDir.string());
    }
}

// A new start of the server begins a new round for every program: a failure already reported in
// the last round is reported again, and no pause grown in it delays the first try.
TEST_F(SupervisorTest, ANewStartOfTheServerReportsAFailureAgainAndTriesAtOnce) {
    const std::string source = appDir.string() + "/Devices/OstrelDemoDevice.exe";
    fs::remove(source);
    fs::remove(appDir / ProgramName());
    PutDemoDevice({"AutoRestart=1", "TimeoutValue=1000"});
    testsupport::LogViewerRecorder log;
    TMainForm& f = MakeForm();
    const std::string failure = "Warning! Device program " + ProgramPath() + " could not be started: it is missing " +
                                "and could not be copied from " + source + " (No such file or directory)";
    auto count = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    std::vector<long> tries; // "Exec:" lines per round
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        StartServer();
        Ticks(100); // 30 s: tried at once, then after 1, 2, 4, 8 and 16 s
        const std::vector<std::string> lines =
            SupervisorLinesWhen(log, [&](const std::vector<std::string>& seen) { return count(seen, failure) >= round; });
        EXPECT_EQ(count(lines, failure), round);
        const long before = tries.empty() ? 0 : tries.back();
        tries.push_back(count(SupervisorLines(log), "Exec:"));
        ASSERT_NE(f.ProgramWatch("DEMO01"), nullptr);
        EXPECT_GE(f.ProgramWatch("DEMO01")->PauseMs(), 16000u) << "the pause grew";
        tries.back() -= before;
        f.BtnStopServer->click();
        Tick();
        Ticks(2);
    }
    EXPECT_EQ(tries[1], tries[0]) << "the second round tried as soon and as often";
}

// A program that ends (here: killed) is noticed by the next tick, which says how it ended and,
// with AutoRestart, starts it again at once; without AutoRestart it stays ended.
TEST_F(SupervisorTest, AKilledProgramRunsAgainAtTheNextTickWithItsLine) {
    for (const bool autoRestart : {true, false}) {
        SCOPED_TRACE(autoRestart ? "AutoRestart" : "no AutoRestart");
        fs::remove(ReportPath());
        PutDemoDevice({autoRestart ? "AutoRestart=1" : "AutoRestart=0", "TimeoutValue=1000"});
        testsupport::LogViewerRecorder log;
        MakeForm();
        StartServer();
        const pid_t first = ReportedPid();
        ASSERT_NE(first, 0);

        const auto killed = std::chrono::steady_clock::now();
        kill(first, SIGKILL);
        ASSERT_TRUE(EndsSoon(first));
        Tick();
        const std::string ended = "Device program " + ProgramPath() + " ended (killed by signal 9 (SIGKILL))";
        if (autoRestart) {
            const pid_t second = ReportedPid(first, std::chrono::seconds(2 * testsupport::TimingSlack()));
            EXPECT_NE(second, 0);
            EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2 * testsupport::TimingSlack()));
            EXPECT_EQ(Running(), std::vector<pid_t>{second});
            EXPECT_EQ(SupervisorLines(log, ended + "; starting it again"),
                      (std::vector<std::string>{"Exec:", ProgramPath(), ended + "; starting it again", "Exec:", ProgramPath()}));
        } else {
            Ticks(10);
            EXPECT_TRUE(Running().empty());
            EXPECT_EQ(SupervisorLines(log, ended + "; not started again (AutoRestart is off)"),
                      (std::vector<std::string>{"Exec:", ProgramPath(), ended + "; not started again (AutoRestart is off)"}));
        }
        form.reset();
        platform::KillProcessByName(ProgramName(), appDir.string());
    }
}

// A program that ends at once is started again after pauses that grow: none, 1 s, 2 s, 4 s ...
// up to 60 s; so it does not spin.
TEST_F(SupervisorTest, AProgramThatEndsAtOnceIsStartedAgainWithGrowingPauses) {
    PutDevicesProgram("OstrelDemoDevice", testsupport::HelperPath("exit_at_once"));
    PutDemoDevice({"AutoRestart=1", "TimeoutValue=1000"});
    testsupport::LogViewerRecorder log;
    TMainForm& f = MakeForm();
    StartServer();
    const fs::path starts = appDir / "DEMO01.starts";
    // The pids of the starts so far.
    auto startPids = [&] {
        std::vector<pid_t> pids;
        std::istringstream text(testsupport::ReadBytes(starts));
        for (pid_t pid; text >> pid;) pids.push_back(pid);
        return pids;
    };

    int started = 1;
    std::vector<uint64_t> pauses;   // as the supervisor chose them
    std::vector<uint64_t> waited;   // from the tick that saw the end to the start
    uint64_t endSeen = 0;
    for (int i = 0; i < 1000 && waited.size() < 10; ++i) {
        const DeviceProgramWatch* watch = f.ProgramWatch("DEMO01");
        ASSERT_NE(watch, nullptr);
        if (!watch->RestartPending()) {
            // The program started last ends before the tick that follows.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return static_cast<int>(startPids().size()) == started; }));
            ASSERT_TRUE(EndsSoon(startPids().back()));
        }
        const bool pendingBefore = watch->RestartPending();
        Tick();
        if (!pendingBefore) {
            pauses.push_back(watch->PauseMs());
            endSeen = tick.Get();
        }
        if (!watch->RestartPending()) {
            ++started;
            waited.push_back(tick.Get() - endSeen);
        }
    }
    EXPECT_EQ(pauses, (std::vector<uint64_t>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    ASSERT_EQ(waited.size(), pauses.size());
    for (size_t i = 0; i < pauses.size(); ++i) {
        EXPECT_GE(waited[i], pauses[i]);
        EXPECT_LT(waited[i], pauses[i] + TMainForm::kTimerInterval);
    }
    const std::string ended = "Device program " + ProgramPath() + " ended (exit code 3); starting it again in 4 s";
    const std::vector<std::string> lines = SupervisorLines(log, ended);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ended), 1);
}

// The real demo program: it reports itself connected, so the watchdog leaves it alone; with
// "[Demo] ReportStatus=0" it stays silent and is restarted once its time-out has passed.
TEST_F(SupervisorTest, TheDemoProgramConnectsUnlessItStaysSilent) {
    PutDevicesProgram("OstrelDemoDevice", testsupport::ToolPath("OstrelDemoDevice"));
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "reporting");
        PutDemoDevice({"AutoRestart=1", "TimeoutValue=3", silent ? "[Demo]" : "", silent ? "ReportStatus=0" : ""});
        fs::remove(appDir / ProgramName());
        TMainForm& f = MakeForm();
        StartServer();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Running().size() == 1; }));
        const pid_t first = Running()[0];
        ASSERT_NE(f.server, nullptr);
        const bool connected = testsupport::WaitUntil([&] { return f.server->IsDeviceConnected(1); },
                                                      std::chrono::milliseconds(silent ? 2500 : 10000));
        EXPECT_EQ(connected, !silent);
        Ticks(12); // 3.6 s of ticks
        EXPECT_EQ(TMainForm::NodePicture(f.deviceRootNode->child(0)), silent ? 6 : 2);
        const std::vector<pid_t> now = Running();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0] != first, silent);
        form.reset();
        for (pid_t p : Running()) kill(p, SIGKILL);
    }
}

TEST_F(SupervisorTest, RestartHoursAreDueOncePerDay) {
    PutDemoDevice({"AutoRestart=1", "TimeoutValue=100000", "AutoRestartHours=3.0, 10.5, 13.7"});
    MakeForm();
    StartServer(); // Monday 11:40
    pid_t pid = ReportedPid();
    ASSERT_NE(pid, 0);

    auto restartsOnNextTick = [&] { return RestartsOnNextTick(pid); };
    EXPECT_TRUE(restartsOnNextTick());  // 3.0
    EXPECT_TRUE(restartsOnNextTick());  // 10.5
    EXPECT_FALSE(restartsOnNextTick());

    clock.Set(testsupport::At(2026, 3, 3, 2, 59, 0));
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 3, 0, 0));
    EXPECT_TRUE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 10, 29, 0));
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 10, 30, 0));
    EXPECT_TRUE(restartsOnNextTick());
    // 13.7 h is 13:42, not the minute before, though (13.7 - 13) * 60 computes a hair short of 42.
    clock.Set(testsupport::At(2026, 3, 3, 13, 41, 0));
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 13, 42, 0));
    EXPECT_TRUE(restartsOnNextTick());
    EXPECT_EQ(Running(), std::vector<pid_t>{pid});
}

// The day a restart hour was used is the whole date: a wall clock set back past midnight does not
// run that day's restarts again, and a start on the same day of a later month runs its own.
TEST_F(SupervisorTest, RestartHoursFollowTheDateNotTheDayOfTheMonth) {
    PutDemoDevice({"AutoRestart=1", "TimeoutValue=100000", "AutoRestartHours=3.0, 10.5, 23.5"});
    TMainForm& f = MakeForm();
    StartServer(); // Monday 2026-03-02 11:40
    pid_t pid = ReportedPid();
    ASSERT_NE(pid, 0);
    auto restartsOnNextTick = [&] { return RestartsOnNextTick(pid); };
    EXPECT_TRUE(restartsOnNextTick()); // 3.0 and 10.5, caught up
    EXPECT_TRUE(restartsOnNextTick());

    clock.Set(testsupport::At(2026, 3, 2, 23, 30, 0));
    EXPECT_TRUE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 0, 10, 0));
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 2, 23, 0, 0)); // set back 70 minutes: Monday again
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 2, 23, 30, 0));
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 3, 0, 0));
    EXPECT_TRUE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 3, 3, 10, 30, 0));
    EXPECT_TRUE(restartsOnNextTick());

    clock.Set(testsupport::At(2026, 3, 3, 18, 0, 0));
    f.BtnStopServer->click();
    Tick();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Running().empty(); }));
    fs::remove(ReportPath()); // the ended program's report is not the next one's
    clock.Set(testsupport::At(2026, 4, 3, 8, 0, 0));
    StartServer();
    pid = ReportedPid();
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(restartsOnNextTick()); // 3.0, caught up
    clock.Set(testsupport::At(2026, 4, 3, 10, 29, 0));
    EXPECT_FALSE(restartsOnNextTick());
    clock.Set(testsupport::At(2026, 4, 3, 10, 30, 0));
    EXPECT_TRUE(restartsOnNextTick());
    EXPECT_EQ(Running(), std::vector<pid_t>{pid});
}

TEST_F(SupervisorTest, NoStartOrRestartOffWeekdaysInActiveModeOrInSimulation) {
    struct Case {
        const char* name;
        std::string mode, ignore;
        bool weekdays;
        bool started;
    };
    const Case cases[] = {
        {"Saturday outside weekdays 1-5", "Passive", "NO", true, true},
        {"ACTIVE", "Active", "NO", false, false},
        {"simulation", "Passive", "YES", false, false},
    };
    clock.Set(testsupport::At(2026, 3, 7, 11, 40, 0)); // a Saturday
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ReportPath());
        PutDemoDevice({"AutoRestart=1", "TimeoutValue=1", "AutoRestartHours=3"}, c.mode, c.ignore);
        PutOptions({c.weekdays ? "RestartDeviceByWeekDays=1,2,3,4,5" : "RestartDeviceByWeekDays="});
        MakeForm();
        StartServer();
        const pid_t pid = c.started ? ReportedPid() : 0;
        Ticks(12);
        EXPECT_EQ(Running(), c.started ? std::vector<pid_t>{pid} : std::vector<pid_t>{});
        if (c.started) {
            EXPECT_EQ(ReportedPid(), pid);
        }
        form.reset();
        for (pid_t p : Running()) kill(p, SIGKILL);
    }
}

TEST_F(SupervisorTest, PicturesAndStatusBar) {
    ServerXml xml;
    xml.devices = {Device{"VR01", "VIRTUAL", 1, {}, {{10}}}, Device{"VR02", "VIRTUAL", 2, {}, {{11}}},
                   Device{"EX01", "OTHERS", 3, {}, {{12}}}, Device{"WN01", "OTHERS", 4, {}, {{13}}}};
    PutServerFile(xml);
    PutConfig("VR01.ini", apptest::IniText({"[Config]", "Simulator=1"}));
    PutConfig("EX01.ini", apptest::IniText({"[Config]", "External=0"}));
    PutConfig("WN01.ini", apptest::IniText({"[Config]", "External=0", "Simulator=1"}));
    TMainForm& f = MakeForm();
    EXPECT_EQ(TMainForm::NodePicture(f.serverNode), 4);

    StartServer();
    EXPECT_EQ(TMainForm::NodePicture(f.serverNode), 3);
    EXPECT_EQ(f.EditStatus->text(), "Running");
    EXPECT_EQ(f.TrayPicture(), 0);
    ASSERT_NE(f.server, nullptr);
    JexXmlItem warning = servertest::Status(4, 1, 1, 25);
    f.server->OnDeviceBusMessage(nullptr, "", ostrel::kDeviceStatusUpdate, warning);
    Tick();
    std::map<std::string, int> pictures;
    for (int i = 0; i < f.deviceRootNode->childCount(); ++i)
        pictures[f.deviceRootNode->child(i)->text(0).toStdString()] = TMainForm::NodePicture(f.deviceRootNode->child(i));
    EXPECT_EQ(pictures, (std::map<std::string, int>{{"EX01", 6}, {"VR01", 9}, {"VR02", 2}, {"WN01", 7}}));

    EXPECT_EQ(f.StatusPanelText(), "");
    f.TreeView1->setCurrentItem(f.deviceRootNode->child(3));
    Tick();
    EXPECT_EQ(f.StatusPanelText(), "[WN01] : 25");
    apptest::SaveScreenshot(f, "main_window_running");

    JexXmlItem connected = servertest::Status(4, 1, 0, 30);
    f.server->OnDeviceBusMessage(nullptr, "", ostrel::kDeviceStatusUpdate, connected);
    Tick();
    EXPECT_EQ(TMainForm::NodePicture(f.deviceRootNode->child(3)), 9);

    // Stopped: picture 4; in simulation the server shows 8 and the device pictures stay.
    f.BtnStopServer->click();
    Tick();
    EXPECT_EQ(TMainForm::NodePicture(f.serverNode), 4);
    EXPECT_EQ(f.TrayPicture(), 1);
    f.CheckSimulationMode->click();
    EXPECT_TRUE(f.ignoreMode);
    EXPECT_NE(ConfigBytes("OstrelServer.xml").find("Ignore=\"YES\""), std::string::npos);
    StartServer();
    Tick();
    EXPECT_EQ(TMainForm::NodePicture(f.serverNode), 8);
    for (int i = 0; i < f.deviceRootNode->childCount(); ++i)
        EXPECT_EQ(TMainForm::NodePicture(f.deviceRootNode->child(i)), 2);
}

TEST_F(SupervisorTest, RestartFromTheTreeStartsTheProgramAgain) {
    PutDemoDevice({});
    TMainForm& f = MakeForm();
    StartServer();
    const pid_t first = ReportedPid();
    ASSERT_NE(first, 0);
    f.TreeView1->setCurrentItem(f.deviceRootNode->child(0));
    f.Restart1->trigger();
    EXPECT_NE(ReportedPid(first), 0);
    EXPECT_EQ(Running().size(), 1u);
}

// A device program whose program file is not its own process's (a script runs its interpreter,
// a link its target) is ended all the same: Restart from the tree leaves one process, Stop none.
// The processes are found by their command line, which names the program file.
TEST_F(SupervisorTest, AScriptOrALinkedProgramIsEndedByRestartAndStop) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const Case cases[] = {
        {"script that ignores SIGTERM",
         [](const fs::path& program) {
             // Reports like the process probe once SIGTERM is ignored.
             testsupport::WriteBytes(program, "#!/bin/sh\ntrap '' TERM\nprintf 'pid=%s\\nready\\n' $$ > \"$1\"\n"
                                              "i=0\nwhile [ $i -lt 120 ]; do sleep 1; i=$((i+1)); done\n");
             fs::permissions(program, fs::perms::owner_all);
         }},
        {"link to a program",
         [](const fs::path& program) { fs::create_symlink(testsupport::HelperPath("process_probe"), program); }},
    };
    // The processes with the program file among their arguments that lead a session, as the
    // started programs do (a script's child shares its command line until it runs its own).
    auto programProcesses = [&] {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pidText = entry.path().filename().string();
            if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(pidText));
            const std::string stat = testsupport::ReadBytes(entry.path() / "stat");
            const size_t nameEnd = stat.rfind(')');
            if (nameEnd == std::string::npos) continue; // gone meanwhile
            std::istringstream fields(stat.substr(nameEnd + 1));
            std::string state;
            pid_t parent = 0, group = 0, session = 0;
            if (!(fields >> state >> parent >> group >> session) || session != pid) continue;
            std::istringstream cmdline(testsupport::ReadBytes(entry.path() / "cmdline"));
            for (std::string arg; std::getline(cmdline, arg, '\0');)
                if (arg == ProgramPath()) {
                    pids.push_back(pid);
                    break;
                }
        }
        return pids;
    };
    // Whatever the test leaves running ends with it, even when it fails.
    struct KillLeftOvers {
        std::function<std::vector<pid_t>()> find;
        ~KillLeftOvers() {
            for (pid_t pid : find()) kill(pid, SIGKILL);
            testsupport::WaitUntil([&] {
                platform::ReapChildren();
                return find().empty();
            });
        }
    } killLeftOvers{programProcesses};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutDemoDevice({"AutoRestart=0"});
        fs::remove(appDir / ProgramName());
        fs::remove(ReportPath());
        c.put(appDir / ProgramName());
        TMainForm& f = MakeForm();
        StartServer();
        const pid_t first = ReportedPid();
        ASSERT_NE(first, 0);
        EXPECT_EQ(programProcesses(), std::vector<pid_t>{first});

        f.TreeView1->setCurrentItem(f.deviceRootNode->child(0));
        f.Restart1->trigger();
        const pid_t second = ReportedPid(first);
        ASSERT_NE(second, 0);
        EXPECT_EQ(programProcesses(), std::vector<pid_t>{second});

        f.BtnStopServer->click();
        EXPECT_TRUE(programProcesses().empty());
        form.reset();
        EXPECT_TRUE(programProcesses().empty());
        for (pid_t pid : programProcesses()) kill(pid, SIGKILL);
    }
}

// ACTIVE mode and simulation run no device: Restart from the tree starts no program there,
// not even one a PASSIVE run left in the program folder (Stop and Exit would leave it running
// in ACTIVE mode). Parameters: the server file's Mode and Ignore.
class RestartInModesWithoutDevices : public SupervisorTest,
                                     public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(RestartInModesWithoutDevices, RestartFromTheTreeStartsNoProgram) {
    PutDemoDevice({}, GetParam().first, GetParam().second);
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / ProgramName());
    TMainForm& f = MakeForm();
    StartServer();
    f.TreeView1->setCurrentItem(f.deviceRootNode->child(0));
    f.Restart1->trigger();
    Tick();
    EXPECT_EQ(ReportedPid(0, std::chrono::milliseconds(1500)), 0);
    EXPECT_TRUE(Running().empty());
    f.eXit1Click();
    EXPECT_TRUE(Running().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RestartInModesWithoutDevices,
                         testing::Values(std::make_pair("Active", "NO"), std::make_pair("Passive", "YES")),
                         [](const auto& info) { return std::string(info.param.first) + info.param.second; });

TEST_F(SupervisorTest, ExitChosenInATicksTrayMenuRunsAfterTheTick) {
    PutDemoDevice({});
    TMainForm& f = MakeForm();
    StartServer();
    ASSERT_NE(ReportedPid(), 0);
    bool exitSeenInTick = false;
    QObject::connect(f.TrayPopupMenu, &QMenu::aboutToShow, [&] {
        QMetaObject::invokeMethod(
            f.TrayPopupMenu,
            [&] {
                f.Exit2->trigger();
                exitSeenInTick = f.InTick() && f.server != nullptr && quits == 0;
                f.TrayPopupMenu->close();
            },
            Qt::QueuedConnection);
    });
    f.TrayIcon1Click();
    Tick();
    Tick();

    EXPECT_TRUE(exitSeenInTick);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(f.server, nullptr);
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(Running().empty());
    EXPECT_FALSE(TableExists(serverName));
}

// A signal that comes while a tick shows the tray menu ends the program at once: the menu
// closes, and the Exit that waited for the tick follows, as nobody may be there to close it.
TEST_F(SupervisorTest, ASignalWhileATicksTrayMenuIsOpenClosesItAndExits) {
    PutDemoDevice({});
    TMainForm& f = MakeForm();
    StartServer();
    ASSERT_NE(ReportedPid(), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    ExitSignalNotifier notifier(usr1, [&] { f.eXit1Click(); });
    QTimer fallback; // closes the menu should the signal not
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] { f.TrayPopupMenu->close(); });
    QObject::connect(f.TrayPopupMenu, &QMenu::aboutToShow, [&] {
        fallback.start(3000);
        pthread_kill(pthread_self(), SIGUSR1);
    });
    f.TrayIcon1Click();
    const auto start = std::chrono::steady_clock::now();
    Tick();
    Tick(); // the menu comes 300 ms after the click
    fallback.stop();

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900)) << "the menu held the Exit";
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(f.server, nullptr);
    EXPECT_TRUE(Running().empty());
}

// A Start that comes while Exit runs (queued, or clicked while Exit lets pending work run) does
// nothing: the tick that comes next starts no program that would outlive the program.
TEST_F(SupervisorTest, AStartWhileExitRunsStartsNothing) {
    PutDemoDevice({});
    TMainForm& f = MakeForm();
    bool queued = false;
    onSleep = [&](std::chrono::milliseconds pause) {
        if (pause == std::chrono::milliseconds(1000) && !queued) {
            queued = true; // served by Exit's first round of pending work
            QMetaObject::invokeMethod(&f, [&f] { f.BtnStartServer->click(); }, Qt::QueuedConnection);
        }
        // The supervisor's tick comes in Exit's second round.
        if (pause == std::chrono::milliseconds(300)) tick.Advance(TMainForm::kTimerInterval);
    };
    f.eXit1->trigger();
    onSleep = nullptr;

    EXPECT_TRUE(queued);
    EXPECT_FALSE(f.running);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(f.server, nullptr);
    EXPECT_TRUE(Running().empty());
}

// A Stop chosen in the tray menu while a box of the start is shown (here: the server object
// cannot find its file) leaves no device program running: none is started after it, and the next
// tick takes the server object down.
TEST_F(SupervisorTest, AStopServedInABoxOfTheStartLeavesNoProgramRunning) {
    PutDemoDevice({});
    TMainForm& f = MakeForm();
    f.BtnStartServer->click();
    fs::remove(configDir / "OstrelServer.xml");
    prompts.onAsk = [&](const apptest::ScriptedPrompts::Box&) { f.TrayPopupMenuStop->trigger(); };
    Tick();
    prompts.onAsk = nullptr;
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(Running().empty());
    Tick();

    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "Warning! Can not find configuration xml file!");
    EXPECT_FALSE(f.running);
    EXPECT_EQ(f.EditStatus->text(), "Stopped");
    EXPECT_EQ(f.server, nullptr);
    EXPECT_TRUE(Running().empty());
}

TEST_F(SupervisorTest, ASignalServedInsideATickExitsAfterIt) {
    ServerXml xml;
    xml.devices = {Device{"VR01", "VIRTUAL", 1, {}, {{10}}}};
    PutServerFile(xml);
    TMainForm& f = MakeForm();
    f.BtnStartServer->click();
    // The server object cannot find its file: its box pumps the GUI loop inside the tick, and
    // the signal arrives right then.
    fs::remove(configDir / "OstrelServer.xml");
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    bool signalled = false;
    ExitSignalNotifier notifier(usr1, [&] {
        signalled = true;
        f.eXit1Click();
    });
    prompts.onAsk = [&](const apptest::ScriptedPrompts::Box&) {
        pthread_kill(pthread_self(), SIGUSR1);
        testsupport::WaitUntil([&] {
            platform::ProcessMessages();
            return signalled;
        });
        EXPECT_EQ(quits, 0);
    };
    Tick();

    EXPECT_TRUE(signalled);
    EXPECT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(f.server, nullptr);
    prompts.onAsk = nullptr;
}

} // namespace
