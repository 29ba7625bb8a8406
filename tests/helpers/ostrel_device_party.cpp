// Child process of the access tests: a device program built on the device component.
//   ostrel_device_party SERVER DEVICE ID OUTFILE READY [echo] [delay=MS] [error=CODE]
// Opens the device, sets READY (a named manual-reset event) once it has attached and writes one
// line per event to OUTFILE (CLOCK_MONOTONIC nanoseconds, comparable between processes):
//   take NS PORT=VALUE...          a set request taken
//   binset NS PORT WORDS HEX       a forwarded block write (HEX: two digits a byte)
//   binget NS PORT                 a forwarded block read
// echo: publishes every taken value and every block write back at once, and answers a block
// read by publishing 0 for its first port. delay=MS: waits that long before it answers a block
// request. error=CODE: stores CODE as the device's error code once attached. Runs until killed.
// Exit 100 on bad arguments.
#include "common/JexEvent.h"
#include "server/JexOstrelDevice.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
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

class EventFile {
public:
    explicit EventFile(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}
    ~EventFile() {
        if (file_) std::fclose(file_);
    }
    bool IsOpen() const { return file_ != nullptr; }
    void Line(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        std::fprintf(file_, "%s\n", text.c_str());
        std::fflush(file_);
    }

private:
    std::mutex lock_;
    std::FILE* file_;
};

std::string Hex(const uint8_t* data, int length) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out.empty() ? "-" : out;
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
    EventFile out(args[3]);
    if (!out.IsOpen()) return 100;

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
                 std::to_string(wordLength) + " " + Hex(data, 2 * wordLength));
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
    const platform::SecurityAttributes everyone = platform::SecurityAttributes::NullDacl();
    JexEvent ready(&everyone, true, false, args[4]);
    ready.Set();
    for (;;) pause();
}
