#pragma once
// What every device program shares: the command line the supervisor starts it with, how it
// finds its server and device id, its end on SIGTERM, SIGINT or SIGHUP, and its exit codes.
//
//   PROGRAM DEVICE [SERVER]        (SERVER only where the program allows it)
//
// The supervisor starts a device program from the program folder with the device's name as its
// only argument. The device's id, type and input ports come from the server file
// "OstrelServer.xml" in the folder "../config/" beside the program, read with the reader the
// server object uses, so both see the same devices; so does the server name, unless SERVER is
// given. Names are upper-cased, as the configuration's are.
//
// Exit codes: 0 after SIGTERM, SIGINT or SIGHUP; 1 when the device is not configured, its name or the
// server's is refused, its files do not fit the program, or another program already runs the
// device (a line on standard error and in the log says why); 2 for wrong arguments.
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

class DeviceProgram {
public:
    static constexpr int kExitDone = 0;
    static constexpr int kExitRefused = 1;
    static constexpr int kExitUsage = 2;

    struct Options {
        const char* programName;            // in messages and the usage line
        const char* deviceType = nullptr;   // the only type the program runs; null: any
        bool serverArgument = false;        // a second argument may name the server
    };

    // The device, as the server file names it.
    struct Device {
        std::string serverName; // trimmed, upper-cased
        std::string name;       // upper-cased
        std::string type;       // upper-cased
        int id = 0;
        std::vector<int> inputPorts;
        std::string settingsFile; // "<DEVICE>.ini" in the configuration folder
        std::string blockFile;    // "<DEVICE>.xml"
    };

    // Guards the standard streams (platform/StandardStreams.h) and blocks SIGTERM, SIGINT and
    // SIGHUP for this thread and every thread started later, so that only WaitForEnd takes them:
    // make the program first thing in main, before anything is opened and any thread exists.
    explicit DeviceProgram(Options options);

    // Reads the arguments and the server file. kExitDone when the program may run the device
    // that GetDevice() names; otherwise the exit code, after a line on standard error.
    int Start(int argc, char** argv);
    const Device& GetDevice() const { return device_; }

    // For a device class of the server's own: its settings file must exist, mark the device
    // as external and name the same server, device and id as the server file (the server writes
    // them there at every save). kExitDone, or kExitRefused after a line on standard error.
    int CheckSettingsFile() const;

    // Runs a device class of the server's own (JexOstrelDeviceMx, JexOstrelDeviceOmron) on the
    // device's settings and block files until SIGTERM, SIGINT or SIGHUP: it attaches, cycles, reports
    // and logs as it does inside the server. Its destruction closes the PLC link and lets go of
    // the port table and the device bus, so the program leaves no kernel object behind.
    template <class PlcDevice>
    int RunPlcDevice() const {
        if (const int refused = CheckSettingsFile()) return refused;
        PlcDevice device;
        device.Open(device_.settingsFile, device_.blockFile);
        if (device.BusTaken()) return RefuseTakenBus();
        WaitForEnd();
        return kExitDone;
    }

    // Waits for SIGTERM, SIGINT or SIGHUP. With onPeriod, calls it every period meanwhile.
    void WaitForEnd(std::chrono::milliseconds period = std::chrono::milliseconds(1000),
                    const std::function<void()>& onPeriod = {}) const;

    // "<program>: text" on standard error and in the log (log name: the server's name once
    // known, level 3); returns kExitRefused.
    int Refuse(const std::string& text) const;
    // For a device whose bus another program of it holds (it stayed idle): Refuse, naming it.
    int RefuseTakenBus() const;

private:
    Options options_;
    sigset_t endSignals_;
    Device device_;
};
