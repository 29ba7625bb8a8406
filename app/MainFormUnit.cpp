#include "app/MainFormUnit.h"

#include "app/EditMemoryPortValueForm.h"

#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "devices/JexOstrelDeviceMx.h"
#include "devices/JexOstrelDeviceOmron.h"
#include "config/ConfigFolder.h"
#include "config/GlobalServerName.h"
#include "config/ServerFileReader.h"
#include "config/WriteFailure.h"
#include "platform/GuiLoop.h"
#include "platform/Process.h"
#include "platform/Tick.h"
#include "server/JexOstrelServer.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace {

const char* const kOptionsSection = "COMMON";
const char* const kDefaultServerName = "MFQXMIJDSHUVJ";

bool ReadFlag(const JexIniFile& ini, const char* key, const char* defaultValue) {
    return AtoL(ini.ReadString(kOptionsSection, key, defaultValue)) != 0;
}

} // namespace

MainFormEnvironment MainFormEnvironment::Default() {
    MainFormEnvironment environment;
    environment.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    environment.clock = [] { return Now(); };
    environment.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    environment.quit = [] { QCoreApplication::exit(0); };
    environment.endProcess = [](int exitCode) { _exit(exitCode); };
    return environment;
}

TMainForm::TMainForm(MainFormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), env(std::move(environment)) {
    // 1. The form and its members.
    Sleep = env.sleep;
    CreateComponents();
    MainFormProcessTimer.SetThreadEventEnabled(false);
    MainFormProcessTimer.SetInterval(kTimerInterval);
    MainFormProcessTimer.SetOnTimer([this](JexTimer*) { MainFormProcessTimerTimer(); });
    MainFormProcessTimer.SetEnabled(true);
    OnServerFileMissing = [this] { BtnStopServerClick(); };
    OnEndDeviceProcess = [this](const std::string& exeName) {
        if (MayEndPrograms()) platform::KillProcessByName(exeName, ProgramFolder());
    };
    StartUp();
}

TMainForm::~TMainForm() {
    MainFormProcessTimer.SetEnabled(false);
    MainFormProcessTimer.SetOnTimer(nullptr);
    // A window closed while stopped can come before the tick that would have done this.
    StopServerObjects();
}

void TMainForm::StartUp() {
    // 2. The configuration folder.
    const int folderError = ForceDirectories(ConfigFolder());
    // 3.-5. Program options; "AutoStartup" is written back normalised (and creates the file).
    ReadProgramOptions();
    errno = 0;
    if (!JexIniFile(OptionsFilePath()).WriteString(kOptionsSection, "AutoStartup", autoStartup ? "1" : "0"))
        config::ReportWriteFailure(OptionsFilePath(), FileErrorAfterFolders(errno, folderError));

    // 6. The catalogue; the default only where none exists.
    if (!LoadDeviceTypes()) {
        WriteDefaultDeviceTypes();
        LoadDeviceTypes();
    }

    // 7. The server configuration; a default only for a missing file, never over a refused one
    //    (after a refused read nothing writes the file in this run).
    ServerConfigStatus status = ServerConfigStatus::Loaded;
    bool loaded = LoadServerConfig(&status);
    std::string defaultUnwritten;
    if (!loaded && status == ServerConfigStatus::FileMissing) {
        if (GlobalServerName.empty()) GlobalServerName = kDefaultServerName;
        serverNameText = GlobalServerName;
        SaveServerConfig(&defaultUnwritten);
    }

    // 8. Read it again.
    loaded = LoadServerConfig(&status);
    if (loaded) {
        SaveServerConfig();
        serverNameText = GlobalServerName;
        if (showMainForm) {
            SetTrayPicture(1);
            SetTrayHint(std::string(kCaption) + " - " + serverNameText);
            BuildTree();
        }
        if (autoStartup) {
            BtnStartServerClick();
            startHidden = true;
        } else {
            BtnStopServerClick();
        }
    } else {
        portOwners.clear();
        devicePorts.clear();
        if (status == ServerConfigStatus::FileMissing) {
            // Still none (a full disk, a read-only folder): say so where the operator looks, as
            // for a refused file, rather than only in the log.
            serverFileUnwritable = true;
            config::ShowConfigError(defaultUnwritten.empty()
                                        ? config::CouldNotWriteText(ConfigFilePath(kServerFileName), 0)
                                        : defaultUnwritten);
        }
        BtnStopServerClick();
    }

    // 9. The window, or none.
    if (showMainForm) {
        if (TrayIcon1) TrayIcon1->setVisible(true);
        ShowServerStatus();
        AdvPageControl1->setCurrentWidget(ServerStatusPage);
        MenuRunWithVirodEzodow->setChecked(runVirodEzo);
        if (runVirodEzo) VirodEzodow1Click();
    } else {
        startHidden = true;
    }
}

void TMainForm::ReadProgramOptions() {
    const JexIniFile ini(OptionsFilePath());
    autoStartup = ReadFlag(ini, "AutoStartup", "0");
    runVirodEzo = ReadFlag(ini, "RunVirodEzo", "0");
    showMainForm = ReadFlag(ini, "ShowMainForm", "1");

    restartWeekdays.clear();
    std::vector<std::string> pieces;
    SplitToVector(Trim(ini.ReadString(kOptionsSection, "RestartDeviceByWeekDays", "")), ",", pieces, true);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        const int day = AtoL(piece);
        if (day >= 0 && day <= 6) restartWeekdays.insert(day);
    }
    restartWeekdaysGiven = !restartWeekdays.empty();
}

std::string TMainForm::OptionsFilePath() const { return ConfigFilePath(config::kOptionsFileName); }

bool TMainForm::SaveOption(const char* key, bool on) {
    const std::string path = OptionsFilePath();
    errno = 0;
    if (JexIniFile(path).WriteString(kOptionsSection, key, on ? "1" : "0")) return true;
    config::ShowConfigError(config::ReportWriteFailure(path, errno));
    return false;
}

void TMainForm::ShowAtStart() {
    if (!startHidden) {
        show();
    } else if (showMainForm && running && !TrayIcon1) {
        // Started automatically without a tray to come back through: the task bar instead.
        showMinimized();
    }
}

void TMainForm::PumpMessages(int times) {
    for (int i = 0; i < times; ++i) platform::ProcessMessages();
}

void TMainForm::eXit1Click() {
    if (tickRunning) {
        // A tick's tray menu or a signal served inside a tick: after the tick. A tray menu the
        // tick shows would hold the tick, and with it a signal's Exit, until someone closed it.
        exitRequested = true;
        if (TrayPopupMenu && TrayPopupMenu->isVisible()) TrayPopupMenu->close();
        return;
    }
    if (exiting) return;
    exiting = true;

    // 1. The device programs (only this instance's, see MayEndPrograms).
    if (!activeMode) {
        if (MayEndPrograms()) EndExternalDevicePrograms();
        Sleep(std::chrono::milliseconds(1000));
    }
    // 2. Not running any more.
    running = false;
    canClose = true;
    // 3. Let pending work run, then take the server object and the devices down before the
    //    window goes, whether or not a tick came meanwhile.
    PumpMessages(5000);
    Sleep(std::chrono::milliseconds(300));
    PumpMessages(5000);
    StopServerObjects();
    // 4. The window and the program.
    close();
    if (env.quit) env.quit();
}

bool TMainForm::FormCloseQuery() {
    if (showMainForm && !canClose) {
        if (TrayIcon1)
            hide();
        else
            showMinimized();
    }
    return canClose;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // Closed while stopped: the program ends (Exit ends it itself).
    if (!exiting && env.quit) env.quit();
}

// The tray icon hides the minimised window, as its Hide setting asks; its double click brings
// the window back (TrayIcon1Restore). Without a tray the window stays in the task bar.
void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !TrayIcon1 || !isMinimized()) return;
    // Hidden once the state change has been handled, not inside it.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized()) hide();
    });
}

void TMainForm::TrayIcon1Click() {
    const uint64_t now = platform::GetTickCount64Bit();
    const int64_t since = static_cast<int64_t>(now - lastTrayClickTick);
    lastTrayClickTick = now;
    // A negative time is a tick count that wrapped since the last click: long enough.
    trayClickPending = since < 0 || since > 300;
}

void TMainForm::TrayIcon1Restore() {
    trayClickPending = false;
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::TrayPopupMenuPopup() { activateWindow(); }

std::string TMainForm::ProgramFolder() const { return ExtractFilePath(GetAppFileName()); }
