// Child process of the access tests: a client program built on the client component.
//   ostrel_client_party SERVER OUTFILE COMMAND...
// Opens the client (Open waits for the table) and runs the commands in order:
//   set PORT VALUE             writes "set NS PORT VALUE" (CLOCK_MONOTONIC nanoseconds, just
//                              before the call), then SetPortValue
//   await PORT VALUE MS        waits until the port reads VALUE
//   error ID CODE MS           waits until device ID's error code reads CODE
//   blockwrite PORT HEX        SetBinaryLengthData of the bytes (two hex digits a byte)
//   burst PORT COUNT WORDS     writes "burst NS", then COUNT block writes of WORDS words at once,
//                              the k-th (from 1) starting with the word k
//   blockread PORT MS          SetBlockReadTrigger, then waits for its completion event
//   sleep MS                   pauses
// Every completion event writes "complete PORT".
// Exit 0 when every command succeeded, 2 when the table was not attached, 3 when a wait ran
// out (with a line "timeout ..." saying which and what it read), 100 on bad arguments.
#include "server/JexOstrelClient.h"
#include "tests/support/HelperOutput.h"
#include "tests/transport/MmfBusTestKit.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return 100;
    testsupport::HelperOutput out(args[1]);
    auto line = [&](const std::string& text) { out.Line(text); };

    JexOstrelClient client;
    std::atomic<int> completedPort{-1};
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient*, int port) {
        line("complete " + std::to_string(port));
        completedPort = port;
    });
    client.SetServerName(args[0]);
    client.Open();
    if (!client.GetConnected()) return 2;

    for (std::size_t i = 2; i < args.size();) {
        const std::string& command = args[i];
        auto arg = [&](std::size_t k) { return std::stoi(args.at(i + k)); };
        if (command == "set" && i + 2 < args.size()) {
            line("set " + std::to_string(MonotonicNs()) + " " + args[i + 1] + " " + args[i + 2]);
            client.SetPortValue(arg(1), arg(2));
            i += 3;
        } else if (command == "await" && i + 3 < args.size()) {
            const int port = arg(1), value = arg(2);
            if (!WaitFor([&] { return client.GetPortValue(port) == value; }, arg(3))) {
                line("timeout await " + std::to_string(port) + " read " + std::to_string(client.GetPortValue(port)));
                return 3;
            }
            i += 4;
        } else if (command == "error" && i + 3 < args.size()) {
            const int id = arg(1), code = arg(2);
            if (!WaitFor([&] { return client.GetDeviceErrorCode(id) == code; }, arg(3))) {
                line("timeout error " + std::to_string(id) + " read " + std::to_string(client.GetDeviceErrorCode(id)));
                return 3;
            }
            i += 4;
        } else if (command == "blockwrite" && i + 2 < args.size()) {
            const std::string bytes = mmftest::Unhex(args[i + 2]);
            client.SetBinaryLengthData(arg(1), bytes, static_cast<int>(bytes.size() / 2), false);
            i += 3;
        } else if (command == "burst" && i + 3 < args.size()) {
            line("burst " + std::to_string(MonotonicNs()));
            const int words = arg(3);
            std::string bytes(2 * static_cast<std::size_t>(words), '\0');
            for (int k = 1; k <= arg(2); ++k) {
                for (int w = 0; w < words; ++w) {
                    const int value = w == 0 ? k : (k * 31 + w) & 0xFFFF;
                    bytes[2 * w] = static_cast<char>(value & 0xFF);
                    bytes[2 * w + 1] = static_cast<char>(value >> 8);
                }
                client.SetBinaryLengthData(arg(1), bytes, words, false);
            }
            i += 4;
        } else if (command == "blockread" && i + 2 < args.size()) {
            const int port = arg(1);
            completedPort = -1;
            client.SetBlockReadTrigger(port);
            if (!WaitFor([&] { return completedPort == port; }, arg(2))) {
                line("timeout blockread " + std::to_string(port));
                return 3;
            }
            i += 3;
        } else if (command == "sleep" && i + 1 < args.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(arg(1)));
            i += 2;
        } else {
            return 100;
        }
    }
    return 0;
}
