// The supervisor: the 300 ms tick that creates and deletes the server object, starts, watches
// and restarts the external device programs, sets the device pictures and the status bar; and
// the Start, Stop, Restart and simulation commands that feed it.
#include "app/EditMemoryPortValueForm.h"
#include "app/EightBitText.h"
#include "app/MainFormUnit.h"

#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "config/ConfigRules.h"
#include "config/GlobalServerName.h"
#include "devices/JexOstrelDeviceMx.h"
#include "devices/JexOstrelDeviceOmron.h"
#include "platform/GuiLoop.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/SystemErrorText.h"
#include "platform/Tick.h"
#include "server/JexOstrelServer.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

void TMainForm::MainFormProcessTimerTimer() {
    MainFormProcessTimer.SetEnabled(false);
    tickRunning = true;
    platform::ReapChildren();

    // An exception out of a branch ends the branch, never the tick: the timer must run again.
    try {
        // A Stop this branch has not followed yet takes the server object down even when a
        // Start came after it (both queued behind a long tick): the tick after starts afresh.
        if (!running || serverStopOwed) {
            CreatePortValueEditor();
            StopServerObjects();
        } else if (!server) {
            CreateServerObjects();
        } else if (!activeMode && !ignoreMode) {
            SuperviseDevicePrograms();
        }
    } catch (...) {
    }

    if (running && !ignoreMode) UpdateDevicePictures();
    if (running && server) {
        RefreshDeviceView();
        UpdateStatusBar();
    }
    ShowPendingTrayMenu();

    tickRunning = false;
    MainFormProcessTimer.SetEnabled(true);
    if (exitRequested) {
        exitRequested = false;
        eXit1Click();
    }
}

// A. Not running: the editor lets go of the server object, which goes (releasing the port
// table), then the in-process devices.
void TMainForm::StopServerObjects() {
    serverStopOwed = false;
    if (portValueEditor && portValueEditor->IsEditorShown()) portValueEditor->HideEditor();
    if (server) {
        // An editor never shown runs its timer still: it must not read a deleted server.
        TCEditMemoryPortValueForm::SetServer(nullptr);
        try {
            server.reset();
        } catch (...) {
        }
        server = nullptr;
    }
    StopDevices(mxDevices);
    StopDevices(omronDevices);
}

template <class Device>
void TMainForm::StopDevices(std::map<std::string, std::unique_ptr<Device>>& devices) {
    if (devices.empty()) return;
    for (auto& [name, device] : devices) {
        try {
            device->Stop();
        } catch (...) {
        }
    }
    PumpMessages(1000);
    Sleep(std::chrono::milliseconds(100));
    for (auto& [name, device] : devices) {
        try {
            device.reset();
        } catch (...) {
        }
        platform::ProcessMessages();
    }
    devices.clear();
}

// An in-process device opened with its settings and block files, in place of one of that name.
template <class Device>
void TMainForm::OpenDevice(std::map<std::string, std::unique_ptr<Device>>& devices, const std::string& deviceName) {
    auto device = std::make_unique<Device>();
    device->Open(ConfigFilePath(deviceName + ".ini"), ConfigFilePath(deviceName + ".xml"));
    if (auto old = devices.find(deviceName); old != devices.end()) {
        try {
            old->second.reset();
        } catch (...) {
        }
        devices.erase(old);
    }
    devices[deviceName] = std::move(device);
    Sleep(std::chrono::milliseconds(30));
}

// B. Running without a server object: create it and start the devices.
void TMainForm::CreateServerObjects() {
    if (MayEndPrograms()) EndLeftDevicePrograms();
    server = std::make_unique<ostrel::JexOstrelServer>();
    if (env.unattended && !server->IsServing()) {
        // Nobody is there to mend what kept the table or the cycle from being made (its box or
        // line went to the log): the program ends after this tick, so that a service manager sees
        // the failure, as for a refused server file, instead of running on with nothing to serve.
        exitCode = kExitStartFailed;
        exitRequested = true;
        return;
    }
    CreatePortValueEditor();
    TCEditMemoryPortValueForm::SetServer(server.get());
    if (activeMode || ignoreMode) {
        // These modes run no device program: one running now was left by a server of this name
        // that was killed, and would publish into the table over the simulated or mirrored values.
        if (MayEndPrograms()) EndExternalDevicePrograms();
        return;
    }

    const std::map<std::string, int> idByName = deviceIdByName;
    const std::map<int, std::string> typeById = deviceTypeById;
    for (auto& [name, settings] : deviceConfigs) {
        // A Stop served inside a box of this start (the tray menu works there) has ended the
        // programs started so far; the next tick takes down the rest.
        if (!running) break;
        settings.Restarted = true;
        if (!settings.External) {
            const auto id = idByName.find(name);
            const auto type = id == idByName.end() ? typeById.end() : typeById.find(id->second);
            if (type == typeById.end()) continue;
            if (type->second == "MX") OpenDevice(mxDevices, name);
            if (type->second == "OMRON") OpenDevice(omronDevices, name);
            continue; // other types have no driver in this process
        }
        EndDeviceProgram(name);
        // A new round: no pause or reported failure of the last one carries over.
        programWatches[name] = DeviceProgramWatch();
        Sleep(std::chrono::milliseconds(1000));
        StartDeviceProgram(name, true, true);
    }
}

// C. Ended programs, timed restarts and the watchdog of the external programs.
void TMainForm::SuperviseDevicePrograms() {
    const JexDateTime now = env.clock ? env.clock() : Now();
    const bool restartDay = !restartWeekdaysGiven ||
                            restartWeekdays.count(DayOfWeek(now.GetYear(), now.GetMonth(), now.GetDay())) != 0;
    NoticeEndedPrograms(restartDay);
    if (!restartDay) return;

    for (auto& [name, settings] : deviceConfigs) {
        if (!settings.External || !settings.AutoRestart) continue;

        // A program that ended is started again once its pause is over.
        DeviceProgramWatch& watch = programWatches[name];
        if (watch.RestartDue(platform::GetTickCount64Bit())) {
            settings.LastStartTick = platform::GetTickCount64Bit();
            settings.Restarted = true;
            if (platform::KillProcessByName(DeviceProgramName(name), ProgramFolder()) == platform::KillMatched)
                Sleep(std::chrono::milliseconds(1000));
            StartDeviceProgram(name, true, true);
        }

        if (!settings.AutoRestartHours.empty()) {
            // The whole date: a day of the month alone takes a later month's day for one whose
            // restarts already ran.
            const int32_t today = now.GetYear() * 10000 + now.GetMonth() * 100 + now.GetDay();
            if (today != settings.RestartDay) {
                // A clock set back past midnight returns to a day the supervision has already seen
                // to its end: its restarts have run.
                const bool clockSetBack = today < settings.RestartDay;
                settings.RestartDay = today;
                settings.PendingRestartHours = clockSetBack ? std::set<double>{} : settings.AutoRestartHours;
            }
            if (!settings.PendingRestartHours.empty()) {
                const std::optional<config::TimeOfDay> at = config::RestartTimeOfDay(*settings.PendingRestartHours.begin());
                if (!at) {
                    settings.PendingRestartHours.erase(settings.PendingRestartHours.begin());
                } else if (now.GetHour() > at->hour || (now.GetHour() == at->hour && now.GetMinute() >= at->minute)) {
                    settings.PendingRestartHours.erase(settings.PendingRestartHours.begin());
                    settings.LastStartTick = platform::GetTickCount64Bit();
                    settings.Restarted = true;
                    RestartDeviceProgram(name, false);
                }
            }
        }

        const auto id = deviceIdByName.find(name);
        if (id == deviceIdByName.end() || !server) continue;
        if (watch.RestartPending()) continue; // waits for its pause, not for the watchdog
        const bool connected = server->IsDeviceConnected(id->second);
        const uint64_t tick = platform::GetTickCount64Bit();
        if (settings.Restarted && !connected) {
            settings.LastStartTick = tick;
            settings.Restarted = false;
        }
        if (!connected) {
            const int64_t elapsed = static_cast<int64_t>(tick - settings.LastStartTick);
            if (elapsed < 0) {
                settings.LastStartTick = tick; // the tick count wrapped
            } else if (elapsed >= static_cast<int64_t>(settings.TimeoutValue) * 1000) {
                settings.LastStartTick = tick;
                settings.Restarted = true;
                // The period counts from the start, not from the loss: a device that was
                // connected and went offline later is restarted on the first tick that sees it.
                LogSupervisor("Device program " + DeviceProgramPath(name) + " restarted: device " + name +
                              " not connected " + std::to_string(elapsed / 1000) + " s after its start (TimeoutValue " +
                              std::to_string(settings.TimeoutValue) + " s)");
                RestartDeviceProgram(name, true);
            }
        }
    }
}

// Every program that ended since the last tick gets its line; it is started again (after its
// pause) only with AutoRestart on a restart day, like the watchdog's restarts.
void TMainForm::NoticeEndedPrograms(bool restartDay) {
    const uint64_t tick = platform::GetTickCount64Bit();
    for (const auto& [name, settings] : deviceConfigs) {
        if (!settings.External) continue;
        DeviceProgramWatch& watch = programWatches[name];
        if (!watch.CheckEnded(tick)) continue;
        std::string next;
        if (!settings.AutoRestart) {
            next = "; not started again (AutoRestart is off)";
            watch.Forget();
        } else if (!restartDay) {
            next = "; not started again today (RestartDeviceByWeekDays)";
            watch.Forget();
        } else if (watch.PauseMs() == 0) {
            next = "; starting it again";
        } else {
            next = "; starting it again in " + std::to_string(watch.PauseMs() / 1000) + " s";
        }
        LogSupervisor("Device program " + DeviceProgramPath(name) + " ended (" + watch.EndText() + ")" + next);
    }
}

// D. The device nodes' pictures from the devices' status.
void TMainForm::UpdateDevicePictures() {
    if (!server || !deviceRootNode) return;
    try {
        std::map<std::string, QTreeWidgetItem*> nodes;
        for (int i = 0; i < deviceRootNode->childCount(); ++i)
            nodes[EightBitText::FromQString(deviceRootNode->child(i)->text(0))] = deviceRootNode->child(i);
        for (const auto& [id, name] : deviceNameById) {
            const auto node = nodes.find(name);
            if (node == nodes.end()) continue;
            int picture = 2;
            const auto settings = deviceConfigs.find(name);
            if (!server->IsDeviceConnected(id))
                picture = 6;
            else if (server->IsDeviceWarning(id))
                picture = 7;
            else if (settings != deviceConfigs.end() && settings->second.Simulator)
                picture = 9;
            if (NodePicture(node->second) != picture) {
                node->second->setData(0, Qt::UserRole, picture);
                node->second->setIcon(0, ImageList1[picture]);
            }
        }
    } catch (...) {
    }
}

// E1. The Device View's values every SpinScanTime milliseconds. A wrapped tick count counts as
// time passed, so the refresh goes on after the wrap.
void TMainForm::RefreshDeviceView() {
    const uint64_t now = platform::GetTickCount64Bit();
    const int64_t elapsed = static_cast<int64_t>(now - lastRefreshTick);
    if (elapsed >= 0 && elapsed <= SpinScanTime->value()) return;
    lastRefreshTick = now;
    try {
        RefreshPortValues();
    } catch (...) {
    }
}

// E2. The selected device's cycle time in the status bar.
void TMainForm::UpdateStatusBar() {
    const QTreeWidgetItem* selected = TreeView1->currentItem();
    if (selected && IsDeviceNode(selected)) {
        const std::string name = EightBitText::FromQString(selected->text(0));
        const auto id = deviceIdByName.find(name);
        const int cycle = server->GetDeviceCycleTime(id == deviceIdByName.end() ? 0 : id->second);
        statusPanel0->setText(EightBitText::ToQString("[" + name + "] : " + std::to_string(cycle)));
    } else {
        statusPanel0->clear();
    }
}

// F. A single tray click opens the tray menu once no second click followed.
void TMainForm::ShowPendingTrayMenu() {
    if (!trayClickPending) return;
    const uint64_t now = platform::GetTickCount64Bit();
    const int64_t since = static_cast<int64_t>(now - lastTrayClickTick);
    if (since >= 0 && since < 301) return; // a negative time: the count wrapped since the click
    trayClickPending = false;
    lastTrayClickTick = now;
    TrayPopupMenu->exec(QCursor::pos());
}

void TMainForm::BtnStartServerClick() {
    // Exit ends the programs before it stops: a start now would leave them running after it. A
    // device or port command with its dialog open is about to rewrite the files the start reads.
    if (running || exiting || configurationCommandsOpen > 0) return;
    // A refused server file would be refused by the server object as well.
    if (ServerFileRefused()) {
        ShowServerFileRefusal();
        return;
    }
    if (showMainForm) ShowServerNameText(serverNameText);

    instanceMutex.Release();
    if (instanceMutex.Acquire(InstanceLockName()) == platform::SingleInstanceLock::Result::AlreadyExists) {
        const std::string text = "Warning! Ostrel Server '" + GlobalServerName + "' is already running!";
        if (autoStartup) {
            // Nobody may be there to read the log (a service manager, a script): stderr and
            // the exit code say it too.
            DebugCenterLog("IOServerLog", text, 3);
            std::fprintf(stderr, "%s\n", text.c_str());
            env.endProcess(kExitAlreadyRunning);
            return;
        }
        platform::MessageBox(text, "Warning", platform::MbIconError);
        return;
    }
    // A lock that cannot be made for another reason does not stop the start.

    running = true;
    canClose = false;
    if (!showMainForm) return;
    SetTrayPicture(0);
    SetTrayHint(std::string(kCaption) + " - " + serverNameText);
    TrayPopupMenuStart->setChecked(true);
    TrayPopupMenuStop->setChecked(false);
    ShowRunningControls(true);
    SetEditingButtonsEnabled(false);
    try {
        BuildTree();
    } catch (...) {
    }
}

void TMainForm::BtnStopServerClick() {
    // Programs are ended while this instance still holds the lock: a second instance that
    // never started ends none of the running one's.
    if (!activeMode) {
        if (MayEndPrograms()) EndExternalDevicePrograms();
        Sleep(std::chrono::milliseconds(1000));
    }
    instanceMutex.Release();
    if (!running) return;

    running = false;
    serverStopOwed = true;
    canClose = true;
    if (!showMainForm) return;
    SetTrayPicture(1);
    TrayPopupMenuStart->setChecked(false);
    TrayPopupMenuStop->setChecked(true);
    ShowRunningControls(false);
    SetEditingButtonsEnabled(true);
    try {
        if (serverNode) {
            serverNode->setData(0, Qt::UserRole, 4);
            serverNode->setIcon(0, ImageList1[4]);
        }
    } catch (...) {
    }
    BuildTree();
}

void TMainForm::Restart1Click() { RestartDevice(); }

void TMainForm::RestartDevice() {
    const QTreeWidgetItem* selected = TreeView1->currentItem();
    if (!running || !selected || !IsDeviceNode(selected)) return;
    // Those modes run no device (no program, no in-process device): a program started here
    // would be left behind by Stop and Exit in ACTIVE mode.
    if (activeMode || ignoreMode) return;
    const std::string name = EightBitText::FromQString(selected->text(0));
    const auto settings = deviceConfigs.find(name);
    if (settings == deviceConfigs.end()) return;
    if (settings->second.External) {
        EndDeviceProgram(name);
        Sleep(std::chrono::milliseconds(1000));
        StartDeviceProgram(name, false, false);
        return;
    }
    if (const auto mx = mxDevices.find(name); mx != mxDevices.end()) mx->second->Restart();
    if (const auto omron = omronDevices.find(name); omron != omronDevices.end()) omron->second->Restart();
}

// Restarts an external program: ended, copied from "Devices/" when missing, started.
void TMainForm::RestartDeviceProgram(const std::string& deviceName, bool logStart) {
    EndDeviceProgram(deviceName);
    Sleep(std::chrono::milliseconds(1000));
    StartDeviceProgram(deviceName, true, logStart);
}

// A program that cannot be copied or started says so once per run of failures; the supervisor
// watches the started one, so that it notices at once when it ends.
bool TMainForm::StartDeviceProgram(const std::string& deviceName, bool copyWhenMissing, bool logStart) {
    const std::string path = DeviceProgramPath(deviceName);
    std::string failure;
    if (copyWhenMissing && !FileExists(path)) {
        const auto id = deviceIdByName.find(deviceName);
        const auto type = id == deviceIdByName.end() ? deviceTypeById.end() : deviceTypeById.find(id->second);
        const auto entry = type == deviceTypeById.end() ? deviceTypeCatalogue.end() : deviceTypeCatalogue.find(type->second);
        // The catalogue's program name must name a file inside "Devices/".
        if (entry != deviceTypeCatalogue.end() && !entry->second.ExternalProgram.empty() &&
            config::IsSafeConfigName(entry->second.ExternalProgram)) {
            const std::string source = ProgramFolder() + "Devices/" + entry->second.ExternalProgram + ".exe";
            std::string why;
            if (!platform::CopyProgramFile(source, path, &why))
                failure = "it is missing and could not be copied from " + source + " (" + why + ")";
            Sleep(std::chrono::milliseconds(500));
        }
    }
    if (logStart) {
        LogSupervisor("Exec:");
        LogSupervisor(path);
    }
    platform::SpawnedProcess process = platform::SpawnProcess(path, {deviceName}, ProgramFolder());
    const bool started = process.Started();
    DeviceProgramWatch& watch = programWatches[deviceName];
    if (!started) {
        if (failure.empty()) failure = platform::SystemErrorText(process.Error());
        const std::string line = "Warning! Device program " + path + " could not be started: " + failure;
        if (watch.ShouldReport(line)) LogSupervisor(line);
    }
    watch.Started(std::move(process), platform::GetTickCount64Bit());
    return started;
}

// The supervisor ends the program itself: its end is no news. The program it started is ended
// through its watch, as a script or a link is not found by its name; the name finds those left
// from an earlier run of the server.
void TMainForm::EndDeviceProgram(const std::string& deviceName) {
    programWatches[deviceName].End(platform::GetTickCount64Bit());
    platform::KillProcessByName(DeviceProgramName(deviceName), ProgramFolder());
}

// The program copied for a device is started for as long as the file is there: a device that
// gets another type, or a new device under the name of a deleted one, must not run the program
// copied for what had the name before. When the type's catalogue entry names a program, the file
// is such a copy: it goes, and the next start copies the right one. Otherwise it may have been
// placed by hand for the device, and stays.
void TMainForm::RemoveCopiedProgram(const std::string& deviceName, const std::string& type) {
    const auto entry = deviceTypeCatalogue.find(type);
    if (entry == deviceTypeCatalogue.end() || entry->second.ExternalProgram.empty()) return;
    const std::string path = DeviceProgramPath(deviceName);
    if (!FileExists(path)) return;
    if (std::remove(OsPath(path).c_str()) == 0) {
        LogSupervisor("Removed " + path + ", copied for what had the name before.");
    } else {
        LogSupervisor("Warning! Could not remove " + path + ", copied for what had the name before (" +
                      platform::SystemErrorText(errno) + ").");
    }
}

void TMainForm::LogSupervisor(const std::string& text) { DebugCenterLog(GlobalServerName, text, 3); }

void TMainForm::EndExternalDevicePrograms() {
    for (const auto& [name, settings] : deviceConfigs)
        if (settings.External) EndDeviceProgram(name);
}

// A program copied for a device may still run when no device of this start runs it: a server
// that died leaves its programs running, and before the next start the device may have been
// deleted or set to run in the server's process. Left, it would go on taking requests and
// publishing into ports that may now be another device's, or its own driver's. Every copy of this
// server's whose device is not configured as an external program is ended (those of the external
// devices are ended by their own starts). Programs are found by name without regard to case, so
// an external device's name keeps its program in any case. Names may hold '_': "P_A_B.exe" is
// the copy of server "P" for device "A_B" and of server "P_A" for device "B", so a copy that
// another server of such a name, longer or shorter than this one's, may own is left to it while
// it runs.
void TMainForm::EndLeftDevicePrograms() {
    const std::string prefix = DeviceProgramName("");
    const std::string suffix = ".exe";
    const std::string head = prefix.substr(0, prefix.size() - suffix.size());
    std::set<std::string> configured;
    for (const auto& [name, id] : deviceIdByName)
        if (const auto settings = deviceConfigs.find(name); settings != deviceConfigs.end() && settings->second.External)
            configured.insert(UpperCase(name));
    const auto anotherServersCopy = [](const std::string& stem) {
        for (size_t at = stem.find('_'); at != std::string::npos; at = stem.find('_', at + 1)) {
            const std::string server = stem.substr(0, at);
            if (server == GlobalServerName) continue;
            platform::SingleInstanceLock probe;
            if (probe.Acquire(InstanceLockNameOf(server)) == platform::SingleInstanceLock::Result::AlreadyExists)
                return true;
        }
        return false;
    };
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ProgramFolder(), error)) {
        const std::string file = entry.path().filename().string();
        if (file.size() <= prefix.size() || file.compare(0, head.size(), head) != 0 ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string device = file.substr(head.size(), file.size() - prefix.size());
        if (configured.count(UpperCase(device)) == 0 && !anotherServersCopy(file.substr(0, file.size() - suffix.size())))
            platform::KillProcessByName(file, ProgramFolder());
    }
}

// Device programs may be ended only by the instance that runs the server of this name: this
// one while it holds the lock, or one that could take it now (so none runs). A lock that cannot
// be made at all (a refused file under its name) tells nothing about other instances: then only
// an instance that runs the server ends the programs, which are its own.
bool TMainForm::MayEndPrograms() {
    if (instanceMutex.IsHeld()) return true;
    platform::SingleInstanceLock probe;
    switch (probe.Acquire(InstanceLockName())) {
    case platform::SingleInstanceLock::Result::Acquired: return true;
    case platform::SingleInstanceLock::Result::AlreadyExists: return false;
    case platform::SingleInstanceLock::Result::Failed: break;
    }
    return running;
}

std::string TMainForm::InstanceLockName() const { return InstanceLockNameOf(GlobalServerName); }

std::string TMainForm::InstanceLockNameOf(const std::string& serverName) { return "Global\\" + serverName + ".exe"; }

std::string TMainForm::DeviceProgramName(const std::string& deviceName) const {
    return GlobalServerName + "_" + deviceName + ".exe";
}

std::string TMainForm::DeviceProgramPath(const std::string& deviceName) const {
    return ProgramFolder() + DeviceProgramName(deviceName);
}

bool TMainForm::IsDeviceNode(const QTreeWidgetItem* node) const {
    return node && deviceRootNode && node->parent() == deviceRootNode;
}
