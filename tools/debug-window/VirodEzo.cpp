// The debug window program that the server's Tools menu starts ("VirodEzo.exe" beside the
// server program): a window with the log of this user's servers and device programs, live.
// It needs no server and reads no command line. SIGTERM, SIGINT and SIGHUP close it with exit code 0.
#include "app/ExitSignalNotifier.h"
#include "platform/ExitSignals.h"
#include "platform/StandardStreams.h"
#include "tools/debug-window/TDebugCenterMainForm.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::GuardStandardStreams();                          // before anything is opened
    const sigset_t exitSignals = platform::BlockExitSignals(); // before any thread exists
    QApplication application(argc, argv);
    TDebugCenterMainForm window;
    ExitSignalNotifier exitSignalNotifier(exitSignals, [] { QApplication::quit(); });
    window.show();
    return QApplication::exec();
}
