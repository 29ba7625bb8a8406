// The server file "OstrelServer.xml": reader and writer, and the configuration folder.
#include "config/MainFormConfig.h"

#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/GlobalServerName.h"

#include <list>
#include <thread>

const char* const MainFormConfig::kErrorCaption = config::ServerFileReader::kErrorCaption;
const char* const MainFormConfig::kServerFileName = "OstrelServer.xml";
const char* const MainFormConfig::kDeviceTypesFileName = "MemoryDevice.xml";

MainFormConfig::DevicePortData::DevicePortData()
    : DeviceId(0), PortNo(0), Extension(0), IsInput(false), WriteOnly(false), Address(0),
      CheckSum(false), Interval(500), RowCount(0), IsArray(false), SlaveId(0) {}

MainFormConfig::MainFormConfig()
    : Sleep([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

MainFormConfig::~MainFormConfig() = default;

std::string MainFormConfig::ConfigFolder() const {
    return configFolder_.empty() ? config::DefaultConfigFolder() : configFolder_;
}

void MainFormConfig::SetConfigFolder(const std::string& folder) {
    configFolder_ = folder;
    if (!configFolder_.empty() && configFolder_.back() != '/') configFolder_ += '/';
}

std::string MainFormConfig::ConfigFilePath(const std::string& fileName) const {
    return config::ResolveConfigFile(ConfigFolder(), fileName);
}

std::string MainFormConfig::DeviceFilePath(const std::string& deviceName,
                                          const char* extension) const {
    if (!config::IsSafeConfigName(deviceName)) return std::string();
    return ConfigFilePath(deviceName + extension);
}

bool MainFormConfig::LoadServerConfig(ServerConfigStatus* status) {
    const std::string path = ConfigFilePath(kServerFileName);
    if (!FileExists(path)) {
        if (OnServerFileMissing) OnServerFileMissing();
        if (status) *status = ServerConfigStatus::FileMissing;
        return false;
    }
    if (!ReadServerFile(path)) {
        if (status) *status = ServerConfigStatus::Refused;
        return false;
    }

    LoadBlockFiles();
    if (!deviceIdByName.empty()) {
        for (const auto& [name, id] : deviceIdByName)
            if (OnEndDeviceProcess) OnEndDeviceProcess(name + ".exe");
        if (Sleep) Sleep(std::chrono::milliseconds(1000));
    }
    LoadDeviceConfig();
    if (status) *status = ServerConfigStatus::Loaded;
    return true;
}

bool MainFormConfig::ReadServerFile(const std::string& path) {
    portOwners.clear();
    deviceNameById.clear();
    deviceTypeById.clear();
    deviceIdByName.clear();
    devicePorts.clear();
    deviceConfigs.clear();

    config::ServerFileReader reader;
    // Server settings: every one replaced, an absent one by its default.
    reader.OnSettings = [this](const config::ServerFileSettings& settings) {
        GlobalServerName = settings.name;
        activeMode = settings.activeMode;
        ignoreMode = settings.ignoreMode;
        clientServerAddr = settings.clientServerAddr;
        clientPort = settings.clientPort;
        serverPort = settings.serverPort;
        subServers = settings.subServers;
    };
    // A device of a type the catalogue does not know is skipped without a message.
    reader.OnDevice = [this](const config::ServerFileDevice& device) {
        if (!deviceTypeCatalogue.count(device.type)) return false;
        deviceNameById[device.id] = device.name;
        deviceTypeById[device.id] = device.type;
        deviceIdByName[device.name] = device.id;
        devicePorts[device.name].clear();
        return true;
    };
    reader.OnRange = [this](const config::ServerFileDevice& device, const config::ServerFileRange& read) {
        DevicePortData range;
        range.DeviceName = device.name;
        range.DeviceType = device.type;
        range.DeviceId = device.id;
        range.PortNo = read.PortNo;
        range.Extension = read.Extension;
        range.IsInput = read.IsInput;
        range.WriteOnly = read.WriteOnly;
        range.Address = read.PortNo;
        devicePorts[device.name][range.PortNo] = range;
    };
    reader.OnPort = [this](const config::ServerFileDevice& device, const config::ServerFileRange& range, int port) {
        PortData owner;
        owner.DeviceName = device.name;
        owner.DeviceId = device.id;
        owner.PortNo = port;
        owner.IsInput = range.IsInput && !ignoreMode;
        owner.WriteOnly = range.WriteOnly;
        portOwners[port] = owner;
    };
    return reader.Read(path);
}

void MainFormConfig::SaveServerConfig() {
    if (GlobalServerName.empty()) return;

    const std::string in4(4, ' '), in8(8, ' '), in12(12, ' '), in16(16, ' ');
    std::list<std::string> lines;
    lines.push_back("<Ostrel Name=\"" + GlobalServerName + "\" Mode=\"" +
                    (activeMode ? "Active" : "Passive") + "\" Ignore=\"" +
                    (ignoreMode ? "YES" : "NO") + "\">");
    lines.push_back(in4 + "<!-- Mode=\"PASSIVE/ACTIVE\"");
    lines.push_back(in8 + "Set Mode=\"ACTIVE\" to activate client mode. Default: PASSIVE");
    lines.push_back(in8 +
                    "Ignore (\"YES\"/\"NO\") tag will be activated simulation for input. "
                    "Default: NO");
    lines.push_back(in4 + "-->");
    lines.push_back(in4 + "<Client>");
    if (!clientServerAddr.empty())
        lines.push_back(in8 + "<ServerAddr>" + clientServerAddr + "</ServerAddr>");
    lines.push_back(in8 + "<Port>" + IntToStr(clientPort) + "</Port>");
    lines.push_back(in4 + "</Client>");
    lines.push_back(in4 + "<Server>");
    lines.push_back(in8 + "<Port>" + IntToStr(serverPort) + "</Port>");
    lines.push_back(in4 + "</Server>");
    if (!subServers.empty()) {
        lines.push_back(in4 + "<SubServers>");
        for (const SubServerData& sub : subServers) {
            lines.push_back(in8 + "<SubServer>");
            lines.push_back(in12 + "<Port>" + IntToStr(sub.Port) + "</Port>");
            lines.push_back(in12 + "<Channels>");
            for (const ChannelRange& channel : sub.Channels)
                lines.push_back(in16 + "<Channel PortNo=\"" + config::PortNoText(channel.PortNo) +
                                "\" Extension=\"" + IntToStr(channel.Extension) + "\"/>");
            lines.push_back(in12 + "</Channels>");
            lines.push_back(in8 + "</SubServer>");
        }
        lines.push_back(in4 + "</SubServers>");
    }
    lines.push_back(in4 + "<Ports>");
    for (const auto& [id, name] : deviceNameById) {
        auto ports = devicePorts.find(name);
        auto type = deviceTypeById.find(id);
        if (ports == devicePorts.end() || type == deviceTypeById.end()) continue;
        lines.push_back(in8 + "<Device Name=\"" + name + "\" Type=\"" + type->second +
                        "\" DeviceID=\"" + IntToStr(id) + "\">");
        for (const bool isInput : {true, false}) {
            lines.push_back(in12 + (isInput ? "<Input>" : "<Output>"));
            for (const auto& [portNo, range] : ports->second) {
                if (range.IsInput != isInput) continue;
                lines.push_back(in16 + "<Port PortNo=\"" + config::PortNoText(range.PortNo) +
                                "\" Extension=\"" + IntToStr(range.Extension) +
                                "\" WriteOnly=\"" + (range.WriteOnly ? "1" : "0") + "\"/>");
            }
            lines.push_back(in12 + (isInput ? "</Input>" : "</Output>"));
        }
        lines.push_back(in8 + "</Device>");
        SaveBlockFile(name, type->second, ports->second);
    }
    lines.push_back(in4 + "</Ports>");
    lines.push_back("</Ostrel>");

    WriteStringToFile(ConfigFilePath(kServerFileName), lines, "\r\n");
    SaveDeviceConfig();
}
