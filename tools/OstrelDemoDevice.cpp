// A demo device program: it owns one configured device's ports of a running server the way an
// external device program does, through the device component.
//
//   OstrelDemoDevice DEVICE [SERVER]
//
// The device's id comes from the server configuration file "OstrelServer.xml" in the folder
// "../config/" beside the program; so does the server name, unless SERVER is given. The device
// has no equipment of its own: a memory that starts at zero stands in for it. Every set request
// and every block write is stored there and published back at once, so the port shows the
// requested value; a block read publishes what the memory holds for the block's first port.
// Every second, once attached, it counts each of its input ports up by one (wrapping at 65535)
// and reports itself connected, unless its settings file "DEVICE.ini" in the same folder says
// "ReportStatus=0" in section "Demo": then it reports no status at all.
//
// SIGTERM or SIGINT ends it with exit code 0. Exit code 1: the device or server is not
// configured or its name is refused; 2: wrong arguments.
#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/ServerFileReader.h"
#include "platform/ExitSignals.h"
#include "server/JexOstrelDevice.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// The stand-in for the equipment: every port reads what was last written to it, 0 at first.
class DemoEquipment {
public:
    JexOstrelUpdateMap Write(const JexOstrelUpdateMap& values) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [port, value] : values) memory_[port] = value;
        return values;
    }
    JexOstrelUpdateMap Read(int port) {
        std::lock_guard<std::mutex> guard(lock_);
        return {{port, memory_[port]}};
    }
    // Adds one to each of the ports and returns their new values.
    JexOstrelUpdateMap CountUp(const std::vector<int>& ports) {
        std::lock_guard<std::mutex> guard(lock_);
        JexOstrelUpdateMap values;
        for (int port : ports) values[port] = memory_[port] = (memory_[port] + 1) & 0xFFFF;
        return values;
    }

private:
    std::mutex lock_;
    std::map<int, int> memory_;
};

struct Settings {
    std::string serverName;
    std::string deviceName;
    int deviceId = 0;
    std::vector<int> inputPorts;
    bool reportStatus = true;
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "OstrelDemoDevice: %s\n", text.c_str());
    return 1;
}

// Reads the device's id (and the server name, unless given) from the server file, with the
// reader the server object uses, so both see the same devices.
int ReadSettings(int argc, char** argv, Settings& settings) {
    settings.deviceName = UpperCase(argv[1]);
    if (!config::IsSafeConfigName(settings.deviceName) || settings.deviceName.empty())
        return Fail("refused device name '" + settings.deviceName + "'");
    if (argc == 3) {
        settings.serverName = UpperCase(Trim(argv[2]));
        if (!config::IsSafeConfigName(settings.serverName) || settings.serverName.empty())
            return Fail("refused server name '" + settings.serverName + "'");
    }

    const std::string path = config::ResolveConfigFile(config::DefaultConfigFolder(), "OstrelServer.xml");
    std::string configuredServer;
    std::optional<int> deviceId;
    config::ServerFileReader reader;
    reader.OnSettings = [&](const config::ServerFileSettings& file) { configuredServer = file.name; };
    reader.OnDevice = [&](const config::ServerFileDevice& device) {
        if (device.name != settings.deviceName) return false; // their ports are the server's business
        deviceId = device.id;
        return true;
    };
    reader.OnPort = [&](const config::ServerFileDevice&, const config::ServerFileRange& range, int port) {
        if (range.IsInput) settings.inputPorts.push_back(port);
    };
    if (!FileExists(path) || !reader.Read(path)) return Fail("cannot read " + path);
    if (!deviceId) return Fail("device '" + settings.deviceName + "' is not configured");
    settings.deviceId = *deviceId;
    if (settings.serverName.empty()) settings.serverName = configuredServer;
    if (settings.serverName.empty()) return Fail("no server name");

    const JexIniFile deviceSettings(
        config::ResolveConfigFile(config::DefaultConfigFolder(), settings.deviceName + ".ini"));
    settings.reportStatus = AtoL(deviceSettings.ReadString("Demo", "ReportStatus", "1")) != 0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: OstrelDemoDevice DEVICE [SERVER]\n");
        return 2;
    }
    // Every thread started below inherits the blocked signals; only the wait below takes them.
    const sigset_t endSignals = platform::BlockExitSignals();

    Settings settings;
    if (const int failed = ReadSettings(argc, argv, settings)) return failed;

    DemoEquipment equipment;
    JexOstrelDevice device;
    device.SetServerName(settings.serverName);
    device.SetDeviceId(settings.deviceId);
    device.SetDeviceName(settings.deviceName);
    device.SetOnPortSetRequest([&](JexOstrelDevice* sender, JexOstrelUpdateMap& requests) {
        sender->SetPortValueMap(equipment.Write(requests));
    });
    device.SetOnBinarySetRequest([&](JexOstrelDevice* sender, int port, const uint8_t* data, int wordLength) {
        JexOstrelUpdateMap values;
        for (int i = 0; i < wordLength; ++i) values[port + i] = data[2 * i] | (data[2 * i + 1] << 8);
        sender->SetPortValueMap(equipment.Write(values));
    });
    device.SetOnBinaryGetRequest(
        [&](JexOstrelDevice* sender, int port) { sender->SetPortValueMap(equipment.Read(port)); });
    device.Open();

    const timespec statusInterval{1, 0};
    for (;;) {
        const int signal = sigtimedwait(&endSignals, nullptr, &statusInterval);
        if (signal == SIGTERM || signal == SIGINT) break;
        if (device.GetAttached() && !settings.inputPorts.empty())
            device.SetPortValueMap(equipment.CountUp(settings.inputPorts));
        if (settings.reportStatus) device.UpdateStatus(device.GetAttached(), false);
    }
    return 0;
}
