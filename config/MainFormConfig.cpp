// The server file "OstrelServer.xml": reader and writer, and the configuration folder.
#include "config/MainFormConfig.h"

#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/GlobalServerName.h"
#include "platform/MessageBox.h"

#include <list>
#include <thread>

const char* const MainFormConfig::kErrorCaption = "OstrelServer Error";
const char* const MainFormConfig::kServerFileName = "OstrelServer.xml";
const char* const MainFormConfig::kDeviceTypesFileName = "MemoryDevice.xml";

namespace {

void ShowError(const std::string& text) {
    platform::MessageBox(text, MainFormConfig::kErrorCaption,
                         platform::MbOk | platform::MbIconError);
}

} // namespace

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

    JexXmlItem root;
    root.LoadFromFile(path);

    // Server settings: every one replaced, an absent one by its default.
    const std::string serverName = UpperCase(Trim(root.GetAttribute("Name")));
    if (!config::IsSafeConfigName(serverName)) {
        ShowError("Warning! Invalid Server Name definition for Server[" + serverName + "].");
        return false;
    }
    GlobalServerName = serverName;
    activeMode = UpperCase(Trim(root.GetAttribute("Mode"))) == "ACTIVE";
    ignoreMode = UpperCase(Trim(root.GetAttribute("Ignore"))) == "YES";

    JexXmlItem& client = root.Item("Client");
    JexXmlItem& clientAddr = client.Item("ServerAddr");
    clientServerAddr = clientAddr.IsNull() ? std::string() : Trim(clientAddr.ToString());
    JexXmlItem& clientPortItem = client.Item("Port");
    clientPort = clientPortItem.IsNull() ? 3003 : StrToInt(clientPortItem.ToString());
    JexXmlItem& serverPortItem = root.Item("Server").Item("Port");
    serverPort = serverPortItem.IsNull() ? 0 : AtoL(serverPortItem.ToString());
    if (serverPort <= 0) serverPort = 3001;

    subServers.clear();
    JexXmlItem& subList = root.Item("SubServers");
    if (config::IsList(subList)) {
        for (int i = 0; i < subList.GetCount(); ++i) {
            JexXmlItem& sub = subList.GetItem(i);
            SubServerData data;
            JexXmlItem& port = sub.Item("Port");
            data.Port = port.IsNull() ? 0 : StrToInt(port.ToString());
            JexXmlItem& channels = sub.Item("Channels");
            if (config::IsList(channels)) {
                for (int k = 0; k < channels.GetCount(); ++k) {
                    JexXmlItem& channel = channels.GetItem(k);
                    ChannelRange range;
                    range.PortNo = config::ReadPortNo(channel.GetAttribute("PortNo"));
                    range.Extension = config::ReadExtension(channel.GetAttribute("Extension"));
                    data.Channels.push_back(range);
                }
            }
            subServers.push_back(data);
        }
    }

    // Devices: only when the first child of "Ports" is a "Device"; then every child counts.
    JexXmlItem& ports = root.Item("Ports");
    if (!config::IsList(ports) || ports.GetCount() < 1 || ports.GetItem(0).GetTagName() != "Device")
        return true;

    std::map<std::string, bool> seenNames;
    std::map<int, bool> seenIds;
    for (int i = 0; i < ports.GetCount(); ++i) {
        JexXmlItem& device = ports.GetItem(i);
        const std::string name = UpperCase(device.GetAttribute("Name"));
        const std::string type = UpperCase(device.GetAttribute("Type"));
        const int id = config::ReadDeviceId(device.GetAttribute("DeviceID"));

        if (!config::IsSafeConfigName(name)) {
            ShowError("Warning! Invalid Device Name definition for Device[" + name + "].");
            return false;
        }
        if (seenNames.count(name)) {
            ShowError("Warning! Multi Device Name definition for Device[" + name + "].");
            return false;
        }
        if (id < 0) {
            ShowError("Warning! Invalid Device Id definition for Device[" + name + "].");
            return false;
        }
        if (seenIds.count(id)) {
            ShowError("Warning! Multi Device Id definition for Device[" + name + "].");
            return false;
        }
        seenNames[name] = true;
        seenIds[id] = true;

        if (!deviceTypeCatalogue.count(type)) continue;

        deviceNameById[id] = name;
        deviceTypeById[id] = type;
        deviceIdByName[name] = id;
        std::map<int, DevicePortData>& ranges = devicePorts[name];
        ranges.clear();

        for (const bool isInput : {true, false}) {
            JexXmlItem& list = device.Item(isInput ? "Input" : "Output");
            if (!config::IsList(list)) continue;
            for (int k = 0; k < list.GetCount(); ++k) {
                JexXmlItem& item = list.GetItem(k);
                DevicePortData range;
                range.DeviceName = name;
                range.DeviceType = type;
                range.DeviceId = id;
                range.PortNo = config::ReadPortNo(item.GetAttribute("PortNo"));
                range.Extension = config::ReadExtension(item.GetAttribute("Extension"));
                range.IsInput = isInput;
                range.WriteOnly = AtoL(item.GetAttribute("WriteOnly")) != 0;
                range.Address = range.PortNo;
                // A range reaching outside the port table would index past it later.
                if (!config::PortRangeFits(range.PortNo, range.Extension)) {
                    ShowError("Warning! Invalid port definition for Port[" +
                              IntToStr(range.PortNo) + "], Extension[" +
                              IntToStr(range.Extension) + "], Device[" + name + "].");
                    return false;
                }
                ranges[range.PortNo] = range;
                for (int p = range.PortNo; p < range.PortNo + range.Extension; ++p) {
                    if (portOwners.count(p)) {
                        ShowError("Warning! Multi port definition for Port[" + IntToStr(p) +
                                  "], Device[" + name + "].");
                        return false;
                    }
                    PortData owner;
                    owner.DeviceName = name;
                    owner.DeviceId = id;
                    owner.PortNo = p;
                    owner.IsInput = isInput && !ignoreMode;
                    owner.WriteOnly = range.WriteOnly;
                    portOwners[p] = owner;
                }
            }
        }
    }
    return true;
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
