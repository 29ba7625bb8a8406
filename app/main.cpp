// The server program. It shows its window on a desktop and runs headless (offscreen, no window,
// boxes as log lines) where there is no display or "ShowMainForm" is 0. SIGTERM, SIGINT and SIGHUP
// (unless started with it ignored) end it through the Exit command, with exit code 0; headless, a
// refused server file, a missing one whose default cannot be written, or a start that cannot make
// its port table ends it with exit code 2, as does an error that ends it after its box, and a
// program folder whose path holds a '\' (the configuration would be another folder's).
// Started automatically while a server of its name runs, it says so on stderr and ends with exit
// code 1. The command line is not read.
#include "app/AboutUnit.h"
#include "app/ExitSignalNotifier.h"
#include "app/MainFormUnit.h"
#include "app/QtGuiLoop.h"
#include "app/UiPrompts.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/GlobalServerName.h"
#include "config/ServerFileReader.h"
#include "platform/ExitSignals.h"
#include "platform/StandardStreams.h"
#include "platform/SystemErrorText.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// "ShowMainForm" of the program options, read before Qt starts: without a window the program
// runs on the offscreen platform.
bool ShowMainFormOption() {
    const std::string path = config::ResolveConfigFile(config::DefaultConfigFolder(), config::kOptionsFileName);
    return AtoL(JexIniFile(path).ReadString("COMMON", "ShowMainForm", "1")) != 0;
}

// Without a window, or without a display, the program runs on the offscreen platform. With a
// display named, and no platform chosen by the user, Qt tries the display and falls back to the
// offscreen platform when no display server answers there (one that has ended, a session without
// one), instead of aborting.
void ChoosePlatform() {
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    const bool x11 = IsSet("DISPLAY");
    if (!ShowMainFormOption() || (!wayland && !x11)) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return;
    }
    if (IsSet("QT_QPA_PLATFORM")) return;
    const std::string platforms = std::string(wayland ? "wayland;" : "") + (x11 ? "xcb;" : "") + "offscreen";
    setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
}

} // namespace

int main(int argc, char** argv) {
    platform::GuardStandardStreams();                          // before anything is opened
    const sigset_t exitSignals = platform::BlockExitSignals(); // before any thread exists
    ChoosePlatform();

    QApplication application(argc, argv);
    // The program ends through Exit or by closing its window while stopped, never because a
    // message box was the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    QtGuiLoop loop;
    platform::GuiLoopScope loopScope(loop);
    QtPrompts desktopPrompts;
    HeadlessPrompts headlessPrompts;
    const bool headless = QGuiApplication::platformName() == "offscreen";
    SetCurrentPrompts(headless ? static_cast<UiPrompts*>(&headlessPrompts) : &desktopPrompts);
    InstallPromptMessageBoxes();

    if (const std::string refusal = config::ProgramFolderRefusal(); !refusal.empty()) {
        config::ShowConfigError(refusal);
        SetCurrentPrompts(nullptr);
        return 2;
    }
    int exitCode = 0;
    try {
        MainFormEnvironment environment = MainFormEnvironment::Default();
        environment.unattended = headless;
        TMainForm form(environment);
        if (headless && (form.ServerFileRefused() || form.ServerFileUnwritable())) {
            // Nobody is there to mend the file or its folder: end after the message, so that a
            // service manager sees the failure.
            exitCode = 2;
        } else {
            form.AboutDlg = new TAboutDlg(&form); // the form's child: it goes with the form
            ExitSignalNotifier exitSignalNotifier(exitSignals, [&form] { form.eXit1Click(); });
            if (!exitSignalNotifier.IsOpen()) {
                const std::string warning = "Warning! Exit signals cannot be watched (" +
                                            platform::SystemErrorText(exitSignalNotifier.Error()) +
                                            "): SIGTERM, SIGINT and SIGHUP end the program without its orderly end";
                DebugCenterLog(GlobalServerName, warning, 3);
                std::fprintf(stderr, "OstrelServer: %s\n", warning.c_str());
            }
            form.ShowAtStart();
            QApplication::exec();
            exitCode = form.ExitCode();
        }
    } catch (const std::exception& error) {
        CurrentPrompts().Ask(error.what(), "Jex Ostrel Server", 0x10);
        exitCode = 2;
    } catch (...) {
        CurrentPrompts().Ask("", "Jex Ostrel Server", 0x10);
        exitCode = 2;
    }
    SetCurrentPrompts(nullptr);
    return exitCode;
}
