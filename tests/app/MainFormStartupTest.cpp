// Start-up of the main form: the program options, the catalogue and server file with their
// fall-backs, the window, tray and debug window, and the Exit and close paths.
#include "common/JexIniFile.h"
#include "config/GlobalServerName.h"
#include "platform/MessageBox.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/LogViewerRecorder.h"

#include <QAction>
#include <QCoreApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

using apptest::FormTest;
using servertest::Device;
using servertest::ServerXml;
namespace fs = std::filesystem;

std::string IniValue(const fs::path& file, const std::string& key) {
    return JexIniFile(file.string()).ReadString("COMMON", key, "<absent>");
}

// The lines of the log named after the server that tell of a program that could not start, once
// `count` of them have come or after the time-out.
std::vector<std::string> StartFailures(testsupport::LogViewerRecorder& log, size_t count,
                                       std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    testsupport::WaitUntil([&] {
        lines = log.Warnings(GlobalServerName, "could not be started");
        return lines.size() >= count;
    }, timeout);
    return lines;
}

class MainFormStartupTest : public FormTest {};

TEST_F(MainFormStartupTest, ProgramOptionsAreReadAndAutoStartupWrittenBack) {
    struct Case {
        std::vector<std::string> lines;
        bool autoStartup;
        std::string writtenBack;
        std::set<int> weekdays;
    };
    const Case cases[] = {
        {{"AutoStartup=2", "RestartDeviceByWeekDays=1, 5 ,x,7,,3"}, true, "1", {0, 1, 3, 5}},
        {{"AutoStartup=abc", "RestartDeviceByWeekDays=9"}, false, "0", {}},
        {{"AutoStartup= 1", "RestartDeviceByWeekDays="}, true, "1", {}},
        {{}, false, "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "no options file" : c.lines[0]);
        fs::remove(configDir / "OstrelServer.ini");
        if (!c.lines.empty()) PutOptions(c.lines);
        PutServerFile(ServerXml{});
        TMainForm& f = MakeForm();
        EXPECT_EQ(f.autoStartup, c.autoStartup);
        EXPECT_EQ(f.running, c.autoStartup);
        EXPECT_EQ(IniValue(configDir / "OstrelServer.ini", "AutoStartup"), c.writtenBack);
        EXPECT_EQ(f.restartWeekdays, c.weekdays);
        EXPECT_EQ(f.restartWeekdaysGiven, !c.weekdays.empty());
        EXPECT_TRUE(f.showMainForm);
        EXPECT_FALSE(f.runVirodEzo);
        form.reset();
    }
}

TEST_F(MainFormStartupTest, MissingFilesGiveTheDefaultCatalogueAndServerFile) {
    TMainForm& f = MakeForm();

    EXPECT_EQ(f.deviceTypeCatalogue.size(), 4u);
    EXPECT_TRUE(f.deviceTypeCatalogue.count("MX"));
    EXPECT_TRUE(fs::exists(configDir / "MemoryDevice.xml"));
    EXPECT_EQ(GlobalServerName, "MFQXMIJDSHUVJ");
    EXPECT_EQ(f.serverNameText, "MFQXMIJDSHUVJ");
    EXPECT_NE(ConfigBytes("OstrelServer.xml").find("<Ostrel Name=\"MFQXMIJDSHUVJ\" Mode=\"Passive\" Ignore=\"NO\">"),
              std::string::npos);
    EXPECT_EQ(IniValue(configDir / "OstrelServer.ini", "AutoStartup"), "0");
    EXPECT_TRUE(prompts.boxes.empty());

    // Stopped, with the tree and the status page.
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(f.canClose);
    EXPECT_EQ(f.EditStatus->text(), "Stopped");
    EXPECT_EQ(f.EditServerName->text(), "MFQXMIJDSHUVJ");
    EXPECT_EQ(f.AdvPageControl1->currentWidget(), f.ServerStatusPage);
    ASSERT_EQ(f.TreeView1->topLevelItemCount(), 2);
    EXPECT_EQ(f.TreeView1->topLevelItem(0)->text(0), "Ostrel Service");
    EXPECT_EQ(f.serverNode->text(0), "Memory Server");
    EXPECT_EQ(TMainForm::NodePicture(f.serverNode), 4);
    EXPECT_EQ(f.TreeView1->currentItem(), f.serverNode);
    EXPECT_EQ(f.TrayHint(), "Jex Ostrel Server - MFQXMIJDSHUVJ");
    EXPECT_EQ(f.TrayPicture(), 1);
    EXPECT_FALSE(f.BtnStartServer->isHidden());
    EXPECT_TRUE(f.BtnStartServer->isEnabled());
    EXPECT_FALSE(f.BtnStopServer->isEnabled());
    EXPECT_TRUE(f.ImageRun->isHidden());
    EXPECT_FALSE(f.ImageStop->isHidden());
    EXPECT_TRUE(f.CheckSimulationMode->isEnabled());
}

TEST_F(MainFormStartupTest, ARefusedServerFileIsKeptByteForByte) {
    PutTestCatalogue();
    ServerXml xml;
    xml.devices = {Device{"DEV1", "VIRTUAL", 1, {{10}}, {}}, Device{"dev1", "VIRTUAL", 2, {{20}}, {}}};
    PutServerFile(xml);
    const std::string before = ConfigBytes("OstrelServer.xml");

    TMainForm& f = MakeForm();

    EXPECT_EQ(ConfigBytes("OstrelServer.xml"), before);
    ASSERT_EQ(prompts.boxes.size(), 2u); // the first read and the second
    for (const auto& box : prompts.boxes) {
        EXPECT_EQ(box.text, "Warning! Multi Device Name definition for Device[DEV1].");
        EXPECT_EQ(box.caption, "OstrelServer Error");
    }
    EXPECT_FALSE(f.running);
    EXPECT_EQ(f.EditStatus->text(), "Stopped");
    EXPECT_EQ(f.TreeView1->topLevelItemCount(), 0);
    EXPECT_TRUE(f.portOwners.empty());
    EXPECT_TRUE(f.devicePorts.empty());
}

TEST_F(MainFormStartupTest, WithoutMainFormThereIsNoWindowTrayOrDebugWindow) {
    PutDevicesProgram("unused", testsupport::HelperPath("process_probe"));
    fs::copy_file(testsupport::HelperPath("process_probe"), appDir / "VirodEzo.exe");
    PutServerFile(ServerXml{});

    PutOptions({"ShowMainForm=0", "RunVirodEzo=1"});
    MainFormEnvironment environment = Environment();
    environment.trayAvailable = [] { return true; };
    form = std::make_unique<TMainForm>(environment);
    form->ShowAtStart();
    EXPECT_FALSE(form->showMainForm);
    EXPECT_FALSE(form->isVisible());
    ASSERT_NE(form->TrayIcon1, nullptr);
    EXPECT_FALSE(form->TrayIcon1->isVisible());
    EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0);
    form.reset();
    EXPECT_FALSE(testsupport::WaitUntil([&] { return fs::exists(appDir / "process_probe.report"); },
                                        std::chrono::milliseconds(300)));

    // With the window, the option starts the debug window program in the program folder.
    PutOptions({"ShowMainForm=1", "RunVirodEzo=1"});
    testsupport::LogViewerRecorder log;
    MakeForm();
    EXPECT_TRUE(form->MenuRunWithVirodEzodow->isChecked());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(appDir / "process_probe.report"); }));
    EXPECT_TRUE(StartFailures(log, 1, std::chrono::milliseconds(300)).empty());
    const std::string report = testsupport::ReadBytes(appDir / "process_probe.report");
    // That program alone, with no argument, in the program folder.
    EXPECT_TRUE(report.starts_with("argv=" + (appDir / "VirodEzo.exe").string() + "\ncwd=" +
                                   fs::canonical(appDir).string() + "\n"))
        << report;

    // The menu item flips the option and writes it; it starts nothing.
    form->MenuRunWithVirodEzodow->trigger();
    EXPECT_FALSE(form->runVirodEzo);
    EXPECT_FALSE(form->MenuRunWithVirodEzodow->isChecked());
    EXPECT_EQ(IniValue(configDir / "OstrelServer.ini", "RunVirodEzo"), "0");
}

// A debug window program that cannot start says so in the log, with its path and the reason,
// at start-up and at each start from the Tools menu.
TEST_F(MainFormStartupTest, ADebugWindowProgramThatCannotStartIsLogged) {
    struct Case {
        const char* name;
        bool placed; // a file that is no program, without execute permission
        std::string reason;
    };
    const Case cases[] = {
        {"missing", false, "No such file or directory"},
        {"not executable", true, "Permission denied"},
    };
    PutServerFile(ServerXml{});
    PutOptions({"ShowMainForm=1", "RunVirodEzo=1"});
    const fs::path program = appDir / "VirodEzo.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(program);
        if (c.placed) {
            testsupport::WriteBytes(program, "not a program");
            fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
        }
        testsupport::LogViewerRecorder log;
        MakeForm();
        const std::string line = "Warning! Debug window program " + program.string() + " could not be started: " + c.reason;
        EXPECT_EQ(StartFailures(log, 1, std::chrono::seconds(5)), std::vector<std::string>{line});

        form->VirodEzodow1->trigger();
        EXPECT_EQ(StartFailures(log, 2, std::chrono::seconds(5)), (std::vector<std::string>{line, line}));
        form.reset();
    }
}

TEST_F(MainFormStartupTest, ClosingWhileRunningHidesExitEnds) {
    PutServerFile(ServerXml{});
    TMainForm& f = MakeForm();
    f.ShowAtStart();
    ASSERT_TRUE(f.isVisible());
    apptest::SaveScreenshot(f, "main_window_stopped");

    f.BtnStartServer->click();
    ASSERT_TRUE(f.running);
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isMinimized() || !f.isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(f.running);

    f.eXit1->trigger();
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(f.canClose);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(f.isVisible());
}

TEST_F(MainFormStartupTest, ClosingWhileStoppedEndsTheProgram) {
    PutServerFile(ServerXml{});
    TMainForm& f = MakeForm();
    f.ShowAtStart();
    EXPECT_TRUE(f.close());
    EXPECT_EQ(quits, 1);
}

// Minimised, the window goes into the tray; the tray icon's double click brings it back. Where
// there is no tray, it stays minimised in the task bar.
TEST_F(MainFormStartupTest, MinimisingHidesIntoTheTrayAndADoubleClickRestores) {
    PutServerFile(ServerXml{});
    MainFormEnvironment environment = Environment();
    environment.trayAvailable = [] { return true; };
    form = std::make_unique<TMainForm>(environment);
    TMainForm& f = *form;
    f.ShowAtStart();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    ASSERT_NE(f.TrayIcon1, nullptr);
    EXPECT_TRUE(f.TrayIcon1->isVisible());

    f.showMinimized();
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        QCoreApplication::processEvents();
        return !f.isVisible();
    }, std::chrono::seconds(5)));
    EXPECT_TRUE(f.TrayIcon1->isVisible());

    Q_EMIT f.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.isVisible()) << "restored, it stays";
    apptest::SaveScreenshot(f, "main_window_restored_from_tray");

    // Without a tray: minimised, it stays in the task bar.
    form.reset();
    TMainForm& plain = MakeForm();
    plain.ShowAtStart();
    plain.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(plain.isVisible());
    EXPECT_TRUE(plain.isMinimized());
}

TEST_F(MainFormStartupTest, TraySingleClickShowsTheMenuDoubleClickDoesNot) {
    PutServerFile(ServerXml{});
    TMainForm& f = MakeForm();
    int menus = 0;
    QObject::connect(f.TrayPopupMenu, &QMenu::aboutToShow, [&] {
        ++menus;
        QMetaObject::invokeMethod(f.TrayPopupMenu, [&f] { f.TrayPopupMenu->close(); }, Qt::QueuedConnection);
    });

    f.TrayIcon1Click();
    tick.Advance(200);
    f.TrayIcon1Click(); // the second click of a double click
    Ticks(3);
    EXPECT_EQ(menus, 0);

    f.TrayIcon1Click();
    Tick(); // 300 ms: not yet
    EXPECT_EQ(menus, 0);
    tick.Advance(1);
    Tick();
    EXPECT_EQ(menus, 1);
    Ticks(3);
    EXPECT_EQ(menus, 1);

    // The tick count wraps: a click after it is a single click, and one just before it still
    // opens its menu.
    tick.Set(0xFFFFFF00);
    f.TrayIcon1Click();
    f.TrayIcon1Click(); // within 300 ms: a double click, no menu
    tick.Set(100);
    f.TrayIcon1Click();
    tick.Advance(1);
    Tick();
    EXPECT_EQ(menus, 2);
    tick.Set(0xFFFFFFF0);
    f.TrayIcon1Click();
    tick.Set(400);
    Ticks(2);
    EXPECT_EQ(menus, 3);
}

} // namespace
