// Child process of the access tests: a device program built on the device component.
//   ostrel_device_party SERVER DEVICE ID OUTFILE READY [echo] [delay=MS] [error=CODE]
// Opens the device, sets READY (a named manual-reset event) once it has attached and writes one
// line per event to OUTFILE (CLOCK_MONOTONIC nanoseconds, comparable between processes):
//   take NS PORT=VALUE...          a set request taken
//   binset NS PORT WORDS HEX       a forwarded block write (HEX: two lower-case digits a byte)
//   binget NS PORT                 a forwarded block read
// echo: publishes every taken value and every block write back at once, and answers a block
// read by publishing 0 for its first port. delay=MS: waits that long before it answers a block
// request. error=CODE: stores CODE as the device's error code once attached. Runs until killed.
// Exit 100 on bad arguments.
#include "server/JexOstrelDevice.h"
#include "tests/support/HelperOutput.h"
#include "tests/transport/MmfBusTestKit.h"

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 5) return 100;
    bool echo = false;
    bool setError = false;
    int errorCode = 0;
    int delayMs = 0;
    for (std::size_t i = 5; i < args.size(); ++i) {
        if (args[i] == "echo")
            echo = true;
        else if (args[i].rfind("delay=", 0) == 0)
            delayMs = std::stoi(args[i].substr(6));
        else if (args[i].rfind("error=", 0) == 0) {
            setError = true;
            errorCode = std::stoi(args[i].substr(6));
        } else
            return 100;
    }
    testsupport::HelperOutput out(args[3]);

    JexOstrelDevice device;
    device.SetServerName(args[0]);
    device.SetDeviceName(args[1]);
    device.SetDeviceId(std::stoi(args[2]));
    device.SetOnPortSetRequest([&](JexOstrelDevice* sender, JexOstrelUpdateMap& taken) {
        std::string line = "take " + std::to_string(MonotonicNs());
        for (const auto& [port, value] : taken) line += " " + std::to_string(port) + "=" + std::to_string(value);
        out.Line(line);
        if (echo) sender->SetPortValueMap(taken);
    });
    device.SetOnBinarySetRequest([&](JexOstrelDevice* sender, int port, const uint8_t* data, int wordLength) {
        out.Line("binset " + std::to_string(MonotonicNs()) + " " + std::to_string(port) + " " +
                 std::to_string(wordLength) + " " +
                 mmftest::Hex(std::string(reinterpret_cast<const char*>(data), 2 * std::size_t(wordLength))));
        if (!echo) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        JexOstrelUpdateMap values;
        for (int i = 0; i < wordLength; ++i) values[port + i] = data[2 * i] | (data[2 * i + 1] << 8);
        sender->SetPortValueMap(values);
    });
    device.SetOnBinaryGetRequest([&](JexOstrelDevice* sender, int port) {
        out.Line("binget " + std::to_string(MonotonicNs()) + " " + std::to_string(port));
        if (!echo) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        sender->SetPortValueMap({{port, 0}});
    });
    device.Open();
    while (!device.GetAttached()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (setError) device.SetErrorCode(errorCode);
    testsupport::SignalHelperEvent(args[4]);
    for (;;) pause();
}
