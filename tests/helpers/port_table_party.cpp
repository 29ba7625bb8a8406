// Child process of the port-table tests: another party attached to a server's table by name.
// Commands:
//   probe SERVER DEVICE|all OUTFILE OFFSET...  attaches (as that device, or to every port) and
//                                              writes what it sees to OUTFILE: "ports=" the
//                                              ports it keeps, "modes=" active and simulation
//                                              bits, then one "OFFSET=BYTE" line per offset
//                                              (decimal). Exit 0, or 1 when the table is absent.
//   hold-lock SERVER READY                     attaches, locks the table mutex, sets READY and
//                                              sleeps until killed
//   hold-lock-watch SERVER READY HOLD_MS       attaches, locks the table mutex, sets READY and
//                                              for HOLD_MS watches that no byte of the table
//                                              changes while it holds the mutex; then unlocks.
//                                              Exit 0 unchanged, 1 changed
//   hold-until-cont SERVER PORT VALUE READY    attaches, locks the table mutex, stores VALUE
//                                              as the current value of PORT, sets READY and
//                                              holds the mutex until it is continued after a
//                                              stop (SIGCONT); then unlocks and sleeps until
//                                              killed
//   publish-alternating SERVER DEVICE READY MS PORT...
//                                              attaches as that device, sets READY and for MS
//                                              publishes 0x0000 and 0xFFFF to the ports by
//                                              turns, as fast as it can; exit 0 after
// Exit 2 when an attach that the command needs fails, 100 on bad arguments.
#include "common/JexEvent.h"
#include "server/OstrelPortTable.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ostrel::OstrelPortTable;
namespace pt = ostrel::port_table;

const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

void SignalReady(const std::string& name) {
    JexEvent ready(&kEveryone, true, false, name);
    ready.Set();
}

[[noreturn]] void SleepUntilKilled() {
    for (;;) pause();
}

int Probe(const std::string& server, const std::string& device, const std::string& outFile,
          const std::vector<std::string>& offsets) {
    OstrelPortTable table;
    const bool attached =
        device == "all" ? table.Attach(server) : table.Attach(server, std::stoi(device));
    if (!attached) return 1;
    std::ofstream out(outFile);
    out << "ports=";
    for (std::size_t i = 0; i < table.Ports().size(); ++i) out << (i ? "," : "") << table.Ports()[i].port;
    out << "\nmodes=" << table.ActiveMode() << table.SimulationMode() << "\n";
    for (const std::string& text : offsets) {
        const std::size_t offset = std::stoul(text);
        if (offset >= pt::kTableSize) return 100;
        out << offset << "=" << static_cast<int>(table.View()[offset]) << "\n";
    }
    return out ? 0 : 100;
}

int HoldLock(const std::string& server, const std::string& ready) {
    OstrelPortTable table;
    if (!table.Attach(server) || !table.Lock()) return 2;
    SignalReady(ready);
    SleepUntilKilled();
}

int HoldLockWatch(const std::string& server, const std::string& ready, long holdMs) {
    OstrelPortTable table;
    if (!table.Attach(server) || !table.Lock()) return 2;
    const std::vector<uint8_t> before(table.View(), table.View() + pt::kTableSize);
    SignalReady(ready);
    bool unchanged = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
    while (unchanged && std::chrono::steady_clock::now() < end) {
        unchanged = std::memcmp(before.data(), table.View(), pt::kTableSize) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    table.Unlock();
    return unchanged ? 0 : 1;
}

volatile std::sig_atomic_t continued = 0;

int HoldUntilContinued(const std::string& server, int port, int value, const std::string& ready) {
    struct sigaction action {};
    action.sa_handler = [](int) { continued = 1; };
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCONT, &action, nullptr) != 0) return 2;
    // Blocked until sigsuspend, so a continue between the test of the flag and the wait is not
    // missed.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCONT);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGCONT);
    OstrelPortTable table;
    if (!table.Attach(server) || !table.Lock()) return 2;
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    if (!table.WriteBlock(port, 1, bytes)) return 2;
    SignalReady(ready);
    while (!continued) sigsuspend(&waiting);
    table.Unlock();
    SleepUntilKilled();
}

int PublishAlternating(const std::string& server, int deviceId, const std::string& ready, long ms,
                       const std::vector<std::string>& ports) {
    OstrelPortTable table;
    if (!table.Attach(server, deviceId)) return 2;
    ostrel::PortValues values;
    for (const std::string& port : ports) values.push_back({std::stoi(port), 0});
    SignalReady(ready);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int value = 0xFFFF; std::chrono::steady_clock::now() < end; value ^= 0xFFFF) {
        for (ostrel::PortValue& entry : values) entry.value = value;
        table.Publish(values, 0, ostrel::PublishRule::Device);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "probe")
        return Probe(args[1], args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    if (args.size() == 3 && args[0] == "hold-lock") return HoldLock(args[1], args[2]);
    if (args.size() == 4 && args[0] == "hold-lock-watch") return HoldLockWatch(args[1], args[2], std::stol(args[3]));
    if (args.size() == 5 && args[0] == "hold-until-cont")
        return HoldUntilContinued(args[1], std::stoi(args[2]), std::stoi(args[3]), args[4]);
    if (args.size() >= 6 && args[0] == "publish-alternating")
        return PublishAlternating(args[1], std::stoi(args[2]), args[3], std::stol(args[4]),
                                  std::vector<std::string>(args.begin() + 5, args.end()));
    return 100;
}
