// Child process of the server-link tests: one running server, built with the TCP links it makes
// in the application. Arguments:
//   <program file>   where the server takes itself to run from; it reads <folder>/../config/
//   <ready event>    set once the server object has been built
//   [log suffix]     log lines go to the log viewer address with this suffix (a recorder of
//                    the test's); without it they go nowhere
// Ends at SIGTERM by deleting the server object (which tears its port table down). Message
// boxes go to standard error. Exit 0, 2 when the server got no port table, 100 on bad
// arguments.
#include "platform/LogViewerChannel.h"
#include "platform/ProgramFile.h"
#include "server/JexOstrelServer.h"
#include "tests/support/HelperOutput.h"
#include "transport/JexAppEventBusGroup.h"

#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 100;
    // Blocked before any thread exists, so only sigwait below takes it.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

    platform::SetProgramFileOverride(argv[1]);
    platform::SetLogViewerAddressSuffix(argc == 4 ? std::string(argv[3]) : ".ostrel_server_" + std::to_string(getpid()));
    int exitCode = 0;
    {
        auto server = std::make_unique<ostrel::JexOstrelServer>();
        if (!server->HasPortTable()) exitCode = 2;
        testsupport::SignalHelperEvent(argv[2]);
        int signal = 0;
        sigwait(&terminate, &signal);
    }
    JexAppEventBusGroup::Shutdown();
    return exitCode;
}
