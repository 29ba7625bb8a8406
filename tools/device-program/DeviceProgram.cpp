/*
 * Does the start-up and waiting common to device programs. The constructor guards the standard
 * streams and blocks the exit signals, keeping that set for WaitForEnd. Start checks the
 * arguments, then reads the server file for the named device's id, type and input ports and the
 * configured server name, and fills in the settings and block file paths. CheckSettingsFile
 * compares the device's settings file with what Start found, so it needs a successful Start first.
 * Every refusal goes through Refuse, which writes to stderr and the debug center log and returns
 * kExitRefused.
 */
#include "tools/device-program/DeviceProgram.h"

#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/ServerFileReader.h"
#include "platform/ExitSignals.h"
#include "platform/StandardStreams.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace {

// The standard streams are made safe before the exit signals are blocked: the first thing the
// program does, as it is constructed first in main.
sigset_t GuardStreamsAndBlockExitSignals() {
    platform::GuardStandardStreams();
    return platform::BlockExitSignals();
}

} // namespace

DeviceProgram::DeviceProgram(Options options)
    : options_(options), endSignals_(GuardStreamsAndBlockExitSignals()) {}

int DeviceProgram::Start(int argc, char** argv) {
    // Example: with serverArgument, argc of 2 or 3 passes; without it, only 2 passes.
    if (argc < 2 || argc > (options_.serverArgument ? 3 : 2)) {
        std::fprintf(stderr, "usage: %s DEVICE%s\n", options_.programName, options_.serverArgument ? " [SERVER]" : "");
        return kExitUsage;
    }
    // Names are upper-cased before the checks and every comparison, so "plc1" and "PLC1" name the
    // same device; the server name is also trimmed, the device name is not.
    device_.name = UpperCase(argv[1]);
    if (device_.name.empty() || !config::IsSafeConfigName(device_.name))
        return Refuse("refused device name '" + device_.name + "'");
    if (argc == 3) {
        device_.serverName = UpperCase(Trim(argv[2]));
        if (device_.serverName.empty() || !config::IsSafeConfigName(device_.serverName))
            return Refuse("refused server name '" + device_.serverName + "'");
    }

    if (const std::string refusal = config::ProgramFolderRefusal(); !refusal.empty()) return Refuse(refusal);
    const std::string folder = config::DefaultConfigFolder();
    const std::string path = config::ResolveConfigFile(folder, config::kServerFileName);
    std::string configuredServer;
    std::optional<int> id;
    config::ServerFileReader reader;
    reader.OnSettings = [&](const config::ServerFileSettings& file) { configuredServer = file.name; };
    reader.OnDevice = [&](const config::ServerFileDevice& device) {
        if (device.name != device_.name) return false; // their ports are the server's business
        id = device.id;
        device_.type = device.type;
        return true;
    };
    reader.OnPort = [&](const config::ServerFileDevice&, const config::ServerFileRange& range, int port) {
        if (range.IsInput) device_.inputPorts.push_back(port);
    };
    if (!FileExists(path) || !reader.Read(path)) return Refuse("cannot read " + path);
    // id stays empty when no device of that name appeared in the file.
    if (!id) return Refuse("device '" + device_.name + "' is not configured");
    // A null deviceType accepts a device of any type.
    if (options_.deviceType && device_.type != options_.deviceType)
        return Refuse("device '" + device_.name + "' is of type '" + device_.type + "', not " + options_.deviceType);
    device_.id = *id;
    // A server name given on the command line wins; the file's name is used only when none was
    // given.
    if (device_.serverName.empty()) device_.serverName = configuredServer;
    if (device_.serverName.empty()) return Refuse("no server name");
    device_.settingsFile = config::ResolveConfigFile(folder, device_.name + ".ini");
    device_.blockFile = config::ResolveConfigFile(folder, device_.name + ".xml");
    return kExitDone;
}

int DeviceProgram::CheckSettingsFile() const {
    const std::string& path = device_.settingsFile;
    if (!FileExists(path)) return Refuse("no settings file " + path);
    const JexIniFile settings(path);
    // A device the server runs itself would have two owners of its ports.
    if (AtoL(settings.ReadString("Config", "External", "0")) == 0)
        return Refuse("device '" + device_.name + "' runs inside the server (External=0 in " + path + ")");
    // These are normalised as in Start, then all three values must match what Start took from the
    // server file; a missing DeviceId reads as 0.
    const std::string server = UpperCase(Trim(settings.ReadString("Config", "ServerName", "")));
    const std::string name = UpperCase(settings.ReadString("Config", "DeviceName", ""));
    const int id = AtoL(settings.ReadString("Config", "DeviceId", "0"));
    if (server != device_.serverName || name != device_.name || id != device_.id)
        return Refuse(path + " names server '" + server + "', device '" + name + "', id " + std::to_string(id) +
                      "; the server file names server '" + device_.serverName + "', device '" + device_.name +
                      "', id " + std::to_string(device_.id));
    return kExitDone;
}

void DeviceProgram::WaitForEnd(std::chrono::milliseconds period, const std::function<void()>& onPeriod) const {
    const auto ms = period.count();
    // Example: 1500 ms becomes 1 second and 500000000 nanoseconds.
    const timespec interval{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
        // Without onPeriod, the wait has no timeout; with it, a timeout or interruption returns
        // -1, onPeriod runs and the wait starts again.
        const int signal = onPeriod ? sigtimedwait(&endSignals_, nullptr, &interval) : sigwaitinfo(&endSignals_, nullptr);
        // The set holds the exit signals only (SIGHUP unless it was ignored at start).
        if (signal > 0) return;
        if (onPeriod) onPeriod();
    }
}

int DeviceProgram::Refuse(const std::string& text) const {
    const std::string line = std::string(options_.programName) + ": " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
    // The supervisor's lines about its device programs carry the server's name.
    DebugCenterLog(device_.serverName.empty() ? options_.programName : device_.serverName, line, 3);
    return kExitRefused;
}

int DeviceProgram::RefuseTakenBus() const {
    return Refuse("another program already runs device '" + device_.name + "' of server '" + device_.serverName +
                  "' (its device bus is taken)");
}
