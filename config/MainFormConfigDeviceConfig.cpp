// The per-device settings files "<NAME>.ini".
#include "config/MainFormConfig.h"

#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "config/ConfigRules.h"
#include "config/GlobalServerName.h"
#include "config/WriteFailure.h"

#include <cerrno>
#include <vector>

namespace {

// The section for every key except the link-specific ones, which go to "EasyIF", the OMRON link
// type's own section, "RTU" or "TCP".
const char* const kConfig = "Config";

// The default is given as text and goes through the same AtoL as a value from the file, so a
// missing key reads exactly as if that text were written there.
int32_t ReadNumber(const JexIniFile& ini, const char* section, const char* key,
                   const char* defaultValue) {
    return AtoL(ini.ReadString(section, key, defaultValue));
}

// Any number other than 0 is on, so "2" turns a flag on here, unlike IsOne in the block files; a
// missing key is off.
bool ReadFlag(const JexIniFile& ini, const char* key) {
    return ReadNumber(ini, kConfig, key, "0") != 0;
}

// "AutoRestartHours": comma-separated decimal hours; a piece whose hour is not 0 to 23 or
// whose minute is not 0 to 59 is dropped, an empty one skipped, text that is no number is 0.
std::set<double> ReadRestartHours(const std::string& text) {
    std::set<double> hours;
    std::vector<std::string> pieces;
    SplitToVector(Trim(text), ",", pieces, true);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        const std::optional<double> x = config::ReadDecimalFloat(piece);
        if (!x) continue;  // beyond the range of double: no hour of a day
        // The hour text is kept as read, not a time derived from it; the set drops repeats and
        // sorts, so "8, 8,6" gives {6, 8}.
        if (config::RestartTimeOfDay(*x)) hours.insert(*x);
    }
    return hours;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

} // namespace

void MainFormConfig::LoadDeviceConfig() {
    // deviceConfigs is not cleared first: a device with no type, an unusable name or no file keeps
    // any entry it already had, and a device seen for the first time gets none.
    for (const auto& [name, id] : deviceIdByName) {
        auto type = deviceTypeById.find(id);
        if (type == deviceTypeById.end()) continue;
        DeviceConfigData data;
        const std::string path = DeviceFilePath(name, ".ini");
        if (path.empty() || !FileExists(path)) continue;
        const JexIniFile ini(path);

        data.Interval = ReadNumber(ini, kConfig, "Interval", "200");
        data.External = ReadFlag(ini, "External");
        data.Simulator = ReadFlag(ini, "Simulator");
        data.AutoRestart = ReadFlag(ini, "AutoRestart");
        data.TimeoutValue = ReadNumber(ini, kConfig, "TimeoutValue", "600");
        // The floors come after reading and differ from the defaults: a missing Interval reads
        // 200, but "0" or "-5" becomes 100; TimeoutValue falls back to 600 either way.
        if (data.Interval < 1) data.Interval = 100;
        if (data.TimeoutValue < 1) data.TimeoutValue = 600;
        // RestartDay is never read from the file; every load sets it to 0.
        data.RestartDay = 0;
        data.AutoRestartHours = ReadRestartHours(ini.ReadString(kConfig, "AutoRestartHours", ""));

        const std::string& kind = type->second;
        if (kind == "MX") {
            data.LinkType = "EasyIF";
            data.LogicalStationNumber = ReadNumber(ini, "EasyIF", "LogicalStationNumber", "1");
        } else if (kind == "OMRON") {
            data.LinkType = ini.ReadString(kConfig, "LinkType", "CS1");
            // The link type names the section holding its numbers; the pointer stays valid because
            // LinkType is not changed again before these reads.
            const char* section = data.LinkType.c_str();
            data.NetID = ReadNumber(ini, section, "NetID", "0");
            data.NodeID = ReadNumber(ini, section, "NodeID", "0");
            data.UnitID = ReadNumber(ini, section, "UnitID", "0");
        } else if (kind == "OPC") {
            data.OpcMachineName = ini.ReadString(kConfig, "OpcMachineName", "127.0.0.1");
            data.OpcServerName =
                ini.ReadString(kConfig, "OpcServerName", "Matrikon.OPC.Simulation.1");
        } else if (kind == "DCON") {
            data.ComPort = ReadNumber(ini, kConfig, "ComPort", "1");
            data.BaudRate = ReadNumber(ini, kConfig, "BaudRate", "115200");
            data.Parity = ReadNumber(ini, kConfig, "Parity", "0");
            data.DataBit = ReadNumber(ini, kConfig, "DataBit", "8");
            data.StopBit = ReadNumber(ini, kConfig, "StopBit", "0");
        } else if (kind == "MODBUS") {
            data.LinkType = ini.ReadString(kConfig, "LinkType", "RTU");
            data.ComPort = ReadNumber(ini, "RTU", "ComPort", "2");
            data.BaudRate = ReadNumber(ini, "RTU", "BaudRate", "9600");
            data.Parity = ReadNumber(ini, "RTU", "Parity", "0");
            data.DataBit = ReadNumber(ini, "RTU", "DataBit", "8");
            data.StopBit = ReadNumber(ini, "RTU", "StopBit", "0");
            data.IP = ini.ReadString("TCP", "IP", "127.0.0.1");
            data.Port = ini.ReadString("TCP", "Port", "0");
        } else {
            data.LinkType = "Others";
        }
        // The whole entry is replaced, so fields the device's type does not read get their
        // DeviceConfigData defaults.
        deviceConfigs[name] = data;
    }
}

bool MainFormConfig::SaveDeviceConfig(std::string* writeFailure) {
    // Entries whose name no longer has an id, or whose id has no type, are passed over and their
    // files left untouched.
    for (const auto& [name, data] : deviceConfigs) {
        auto id = deviceIdByName.find(name);
        if (id == deviceIdByName.end()) continue;
        auto type = deviceTypeById.find(id->second);
        if (type == deviceTypeById.end()) continue;
        const std::string path = DeviceFilePath(name, ".ini");
        if (path.empty()) continue;
        const JexIniFile ini(path);

        // Key by key, so whatever else the file holds stays as it is; after a key that could
        // not be written the rest is left alone.
        int error = -1;
        // error stays -1 until a write fails, then holds the errno of that write; every later put
        // does nothing.
        auto put = [&](const std::string& section, const std::string& key, const std::string& value) {
            if (error >= 0) return;
            // errno is cleared first, so a failed write that sets no errno still records 0, which
            // counts as a failure because the test is error >= 0.
            errno = 0;
            if (!ini.WriteString(section, key, value)) error = errno;
        };
        // DeviceId, DeviceName and ServerName are written for the device programs;
        // LoadDeviceConfig never reads them back.
        put(kConfig, "DeviceId", IntToStr(id->second));
        put(kConfig, "DeviceName", name);
        put(kConfig, "ServerName", GlobalServerName);
        put(kConfig, "Interval", IntToStr(data.Interval));
        put(kConfig, "External", Flag(data.External));
        put(kConfig, "Simulator", Flag(data.Simulator));
        put(kConfig, "TimeoutValue", IntToStr(data.TimeoutValue));
        // AutoRestartHours and RestartDay are not written, so whatever the file holds for them
        // stays.
        put(kConfig, "AutoRestart", Flag(data.AutoRestart));

        const std::string& kind = type->second;
        if (kind == "MX") {
            put(kConfig, "LinkType", "EasyIF");
            put("EasyIF", "LogicalStationNumber", IntToStr(data.LogicalStationNumber));
        } else if (kind == "OMRON") {
            put(kConfig, "LinkType", data.LinkType);
            // A hand-written type holding ']' names no section that could be read back (its
            // numbers read as their defaults): nothing is written there, and the save goes on.
            if (data.LinkType.find(']') == std::string::npos) {
                put(data.LinkType, "NetID", IntToStr(data.NetID));
                put(data.LinkType, "NodeID", IntToStr(data.NodeID));
                put(data.LinkType, "UnitID", IntToStr(data.UnitID));
            }
        } else if (kind == "OPC") {
            put(kConfig, "OpcMachineName", data.OpcMachineName);
            put(kConfig, "OpcServerName", data.OpcServerName);
        } else if (kind == "DCON") {
            put(kConfig, "ComPort", IntToStr(data.ComPort));
            put(kConfig, "BaudRate", IntToStr(data.BaudRate));
            put(kConfig, "Parity", IntToStr(data.Parity));
            put(kConfig, "DataBit", IntToStr(data.DataBit));
            put(kConfig, "StopBit", IntToStr(data.StopBit));
        } else if (kind == "MODBUS") {
            put(kConfig, "LinkType", data.LinkType);
            put("RTU", "ComPort", IntToStr(data.ComPort));
            put("RTU", "BaudRate", IntToStr(data.BaudRate));
            put("RTU", "Parity", IntToStr(data.Parity));
            put("RTU", "DataBit", IntToStr(data.DataBit));
            put("RTU", "StopBit", IntToStr(data.StopBit));
            put("TCP", "IP", data.IP);
            put("TCP", "Port", data.Port);
        }
        // Only the first failing key is reported, and the loop ends here: devices after this one
        // in name order are not written, and the keys already written stay written.
        if (error >= 0) {
            const std::string text = config::ReportWriteFailure(path, error);
            if (writeFailure) *writeFailure = text;
            return false;
        }
    }
    // Also returned when deviceConfigs is empty or every entry was passed over.
    return true;
}
