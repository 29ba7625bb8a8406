#pragma once
// The main form: the application's root object. It owns the configuration state (inherited from
// MainFormConfig), the program options, the single-instance lock, the server object and the
// device programs' supervision, and the main window with its tray icon.
//
// Its member functions are split by topic:
//   MainFormUnit.cpp        construction, start-up, Exit, closing, tray icon
//   MainFormWidgets.cpp     the window's components
//   MainFormSupervisor.cpp  the supervisor tick, Start, Stop, device restarts, device programs
//   MainFormViews.cpp       the pages' contents, the tree's handlers, the Device View, the Tools
//                           and Help menus
//   MainFormEditing.cpp     the editing commands: server name, AutoStartup, simulation, devices,
//                           port ranges
//
// Threads: everything here runs on the GUI thread; the supervisor timer fires there too.
#include "app/DeviceProgramWatch.h"
#include "common/JexCriticalSection.h"
#include "common/JexDateTime.h"
#include "common/JexTimer.h"
#include "config/MainFormConfig.h"
#include "platform/SingleInstanceLock.h"

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAbstractItemView;
class QAction;
class QCheckBox;
class QCloseEvent;
class QEvent;
class QIcon;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QStatusBar;
class QTableView;
class QTableWidget;
class QSystemTrayIcon;
class QTreeWidget;
class QTreeWidgetItem;

class JexOstrelDeviceMx;
class JexOstrelDeviceOmron;
class PortValueListModel;
class TAboutDlg;
class TCEditMemoryPortValueForm;
namespace ostrel {
class JexOstrelServer;
}

// What the main form takes from its surroundings; tests replace the parts that wait, tell the
// time or end the process.
struct MainFormEnvironment {
    // Every wait of start-up, the commands and the supervisor.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The local date and time of the timed restarts.
    std::function<JexDateTime()> clock;
    // Whether the desktop has a tray for the tray icon.
    std::function<bool()> trayAvailable;
    // Ends the application's event loop (Exit).
    std::function<void()> quit;
    // Ends the process at once (a second instance with "AutoStartup").
    std::function<void(int exitCode)> endProcess;
    // Nobody is there to answer a failure (headless): a start that cannot make its port table
    // ends the program with kExitStartFailed.
    bool unattended = false;

    // The running program's: real sleeps, the local clock, Qt's tray check, QCoreApplication::exit
    // and _exit.
    static MainFormEnvironment Default();
};

class TMainForm : public QMainWindow, public MainFormConfig {
public:
    static constexpr const char* kCaption = "Jex Ostrel Server";
    static constexpr int kWidth = 1070;
    static constexpr int kHeight = 474;
    static constexpr int kTimerInterval = 300;
    // The exit code of a process that starts automatically beside a running server of its name.
    static constexpr int kExitAlreadyRunning = 1;
    // The exit code of an unattended program whose start could not make its port table.
    static constexpr int kExitStartFailed = 2;

    // Performs the start-up: options, catalogue, server configuration, automatic start, window.
    explicit TMainForm(MainFormEnvironment environment = MainFormEnvironment::Default(), QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- Start-up and end ---------------------------------------------------------------
    // File, Exit and the tray menu's Exit: ends the device programs and the server, then the
    // program. Asked for while a supervisor tick runs, it runs when the tick ends.
    void eXit1Click();
    void TrayIcon1Click();
    void TrayIcon1Restore();
    void TrayPopupMenuPopup();
    // Whether the window may close now; minimises into the tray (or the task bar) when not.
    bool FormCloseQuery();
    // Shows the window as start-up left it: not at all after an automatic start (the tray icon
    // is the way in; minimised where there is no tray) or with "ShowMainForm" 0.
    void ShowAtStart();
    // The server file was missing and its default could not be written: there is nothing to
    // serve until the folder takes a file.
    bool ServerFileUnwritable() const { return serverFileUnwritable; }
    // The program's exit code once Exit has run: 0, or kExitStartFailed.
    int ExitCode() const { return exitCode; }

    // --- Supervisor -----------------------------------------------------------------------
    void MainFormProcessTimerTimer();
    void BtnStartServerClick();
    void BtnStopServerClick();
    void Restart1Click();
    void RestartDevice();
    void CheckSimulationModeClick();

    // --- Views and Tools menu -------------------------------------------------------------
    void ShowServerStatus();
    void ShowServerNameText(const std::string& text);
    void BuildTree();
    void ShowDeviceList();
    void ShowPortList(const std::string& deviceName);
    // Every port of the device, of every device when the name is blank.
    void ShowDeviceView(const std::string& deviceName);
    // The ports of the device's range that starts at the port.
    void ShowMemoryView(const std::string& deviceName, int port);
    void RefreshPortValues();
    void TreeView1Change(QTreeWidgetItem* node);
    void TreeView1ContextPopup(const QPoint& mousePos);
    void BtnViewDeviceClick();
    void BtnViewMemoryClick();
    void BtnDeviceViewReturnClick();
    void BtnDeviceViewEditClick();
    void About1Click();
    void VirodEzodow1Click();
    void MenuRunWithVirodEzodowClick();

    // --- Editing commands (enabled while the server is stopped) ----------------------------
    void BtnChangeServerNameClick();
    void BtnCancelServerNameClick();
    void CheckAutoStartServerClick();
    void BtnAddDeviceClick();
    void BtnEditDeviceClick();
    void BtnDeleteDeviceClick();
    void BtnAddMemoryClick();
    void BtnEditMemoryClick();
    void BtnDeleteMemoryClick();
    // Claims the ports portNo .. portNo + extension - 1 in owners for the device; at the first
    // port already owned, shows the multi-port box and returns false (earlier claims stay).
    bool CheckPortOverlap(std::map<int, PortData>& owners, const std::string& deviceName, int deviceId, int portNo,
                          int extension, bool isInput);

    // The row of a list that is selected; -1 for none.
    static int SelectedRow(const QAbstractItemView* list);
    // The picture index a tree node shows (-1 for none).
    static int NodePicture(const QTreeWidgetItem* node);
    // The text of the status bar's panel 0.
    QString StatusPanelText() const;
    // The tray picture index (0 running, 1 stopped) and hint, kept also without a tray.
    int TrayPicture() const { return trayPicture; }
    const std::string& TrayHint() const { return trayHint; }
    // Whether a tick is running now.
    bool InTick() const { return tickRunning; }
    // The supervisor's watch of an external device program; null before its first start.
    const DeviceProgramWatch* ProgramWatch(const std::string& deviceName) const {
        const auto watch = programWatches.find(deviceName);
        return watch == programWatches.end() ? nullptr : &watch->second;
    }

    // --- Components -----------------------------------------------------------------------
    QSystemTrayIcon* TrayIcon1 = nullptr; // null while the desktop has no tray
    QMenu* TrayPopupMenu = nullptr;
    QAction* TrayPopupMenuStart = nullptr;
    QAction* TrayPopupMenuStop = nullptr;
    QAction* Exit2 = nullptr;
    std::vector<QIcon> PopupImageList; // 0 running, 1 stopped
    QAction* eXit1 = nullptr;
    QAction* VirodEzodow1 = nullptr;
    QAction* MenuRunWithVirodEzodow = nullptr;
    QAction* About1 = nullptr;
    JexTimer MainFormProcessTimer;
    QMenu* OstrelDevicePopupMenu = nullptr;
    QAction* Restart1 = nullptr;
    QStackedWidget* AdvPageControl1 = nullptr;
    QWidget* ServerStatusPage = nullptr;
    QWidget* DeviceSettingsPage = nullptr;
    QWidget* MemorySettingsPage = nullptr;
    QWidget* DeviceViewPage = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    std::vector<QIcon> ImageList1; // the pictures of the tree and the lists, by index
    QLineEdit* EditServerName = nullptr;
    QLineEdit* EditStatus = nullptr;
    QLabel* ImageRun = nullptr;
    QLabel* ImageStop = nullptr;
    QPushButton* BtnStartServer = nullptr;
    QPushButton* BtnStopServer = nullptr;
    QPushButton* BtnChangeServerName = nullptr;
    QPushButton* BtnCancelServerName = nullptr;
    QCheckBox* CheckAutoStartServer = nullptr;
    QCheckBox* CheckSimulationMode = nullptr;
    QLabel* DeviceSettingsPageTitle = nullptr;
    QPushButton* BtnAddDevice = nullptr;
    QPushButton* BtnEditDevice = nullptr;
    QPushButton* BtnDeleteDevice = nullptr;
    QPushButton* BtnViewDevice = nullptr;
    QTableWidget* DeviceListView = nullptr;
    QLabel* MemorySettingsPageTitle = nullptr;
    QPushButton* BtnAddMemory = nullptr;
    QPushButton* BtnEditMemory = nullptr;
    QPushButton* BtnDeleteMemory = nullptr;
    QPushButton* BtnViewMemory = nullptr;
    QTableWidget* MemoryListView = nullptr;
    QLabel* DeviceViewPageTitle = nullptr;
    QPushButton* BtnDeviceViewReturn = nullptr;
    QPushButton* BtnDeviceViewEdit = nullptr;
    QSpinBox* SpinScanTime = nullptr;
    QTableView* MemoryPortListView = nullptr;
    PortValueListModel* memoryPortModel = nullptr; // the rows of MemoryPortListView
    QStatusBar* AdvOfficeStatusBar1 = nullptr;

    // --- State ----------------------------------------------------------------------------
    QTreeWidgetItem* serviceNode = nullptr;
    QTreeWidgetItem* serverNode = nullptr;
    QTreeWidgetItem* deviceRootNode = nullptr;
    bool trayClickPending = false;
    uint64_t lastTrayClickTick = 0;
    std::string serverNameText;
    std::string savedServerNameText;
    bool canClose = true;
    bool autoStartup = false;
    int exitCode = 0;
    bool runVirodEzo = false;
    bool showMainForm = true;
    bool running = false;
    int configurationCommandsOpen = 0; // device and port commands whose dialog or box is open
    bool serverStopOwed = false; // Stopped since the tick last took the server object down
    std::unique_ptr<ostrel::JexOstrelServer> server;
    std::map<std::string, std::unique_ptr<JexOstrelDeviceOmron>> omronDevices;
    std::map<std::string, std::unique_ptr<JexOstrelDeviceMx>> mxDevices;
    platform::SingleInstanceLock instanceMutex;
    JexCriticalSection viewLock;
    bool restartWeekdaysGiven = false;
    std::set<int> restartWeekdays;
    // The live value editor, made on first need; the About box, made by the program's main.
    std::unique_ptr<TCEditMemoryPortValueForm> portValueEditor;
    TAboutDlg* AboutDlg = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Minimised, the window goes into the tray (where there is one).
    void changeEvent(QEvent* event) override;

private:
    // Start-up (MainFormUnit.cpp).
    void StartUp();
    void ReadProgramOptions();
    std::string OptionsFilePath() const;
    // Writes an on/off option ("1"/"0") of the options file; a failed write is shown, and the
    // caller keeps the option as it was (else it would quietly be back at the next start).
    bool SaveOption(const char* key, bool on);
    void PumpMessages(int times);

    // Widgets (MainFormWidgets.cpp).
    void CreateComponents();
    void CreateMenus();
    void CreateTray();
    QWidget* CreateServerStatusPage();
    QWidget* CreateDeviceSettingsPage();
    QWidget* CreateMemorySettingsPage();
    QWidget* CreateDeviceViewPage();
    void SetTrayPicture(int index);
    void SetTrayHint(const std::string& hint);
    void ShowRunningControls(bool runningNow);
    void SetEditingButtonsEnabled(bool enabled);
    void ConnectEditingCommands(); // MainFormEditing.cpp

    // Supervisor (MainFormSupervisor.cpp).
    void StopServerObjects();          // branch A
    void CreateServerObjects();        // branch B
    void SuperviseDevicePrograms();    // branch C
    void UpdateDevicePictures();       // branch D
    void RefreshDeviceView();          // branch E, step 1
    void UpdateStatusBar();            // branch E, step 2
    void ShowPendingTrayMenu();        // step F
    template <class Device>
    void StopDevices(std::map<std::string, std::unique_ptr<Device>>& devices);
    template <class Device>
    void OpenDevice(std::map<std::string, std::unique_ptr<Device>>& devices, const std::string& deviceName);
    void NoticeEndedPrograms(bool restartDay);
    void RestartDeviceProgram(const std::string& deviceName, bool logStart);
    bool StartDeviceProgram(const std::string& deviceName, bool copyWhenMissing, bool logStart);
    void RemoveCopiedProgram(const std::string& deviceName, const std::string& type);
    void EndDeviceProgram(const std::string& deviceName);
    void LogSupervisor(const std::string& text);
    void EndExternalDevicePrograms();
    void EndLeftDevicePrograms();
    bool MayEndPrograms();
    std::string InstanceLockName() const;
    // The lock an instance running the server of that name holds.
    static std::string InstanceLockNameOf(const std::string& serverName);
    std::string DeviceProgramName(const std::string& deviceName) const;
    std::string DeviceProgramPath(const std::string& deviceName) const;
    std::string ProgramFolder() const;
    bool IsDeviceNode(const QTreeWidgetItem* node) const;
    void CreatePortValueEditor();
    void FillDeviceView(const std::function<void()>& fill);

    MainFormEnvironment env;
    QLabel* statusPanel0 = nullptr;
    int trayPicture = 1;
    std::string trayHint = kCaption;
    bool startHidden = false;
    bool serverFileUnwritable = false;
    uint64_t lastRefreshTick = 0; // the Device View's last refresh
    bool tickRunning = false;
    bool exitRequested = false;
    bool exiting = false;
    std::map<std::string, DeviceProgramWatch> programWatches; // the external programs, by device
};
