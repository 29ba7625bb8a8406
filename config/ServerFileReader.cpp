#include "config/ServerFileReader.h"

#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigRules.h"
#include "platform/MessageBox.h"

#include <set>

namespace config {

void ShowConfigError(const std::string& text) {
    platform::MessageBox(text, ServerFileReader::kErrorCaption, platform::MbOk | platform::MbIconError);
}

std::string InvalidServerNameText(const std::string& serverName) {
    return "Warning! Invalid Server Name definition for Server[" + serverName + "].";
}

std::string InvalidDeviceNameText(const std::string& deviceName) {
    return "Warning! Invalid Device Name definition for Device[" + deviceName + "].";
}

std::string MultiDeviceNameText(const std::string& deviceName) {
    return "Warning! Multi Device Name definition for Device[" + deviceName + "].";
}

std::string InvalidDeviceIdText(const std::string& deviceName) {
    return "Warning! Invalid Device Id definition for Device[" + deviceName + "].";
}

std::string MultiDeviceIdText(const std::string& deviceName) {
    return "Warning! Multi Device Id definition for Device[" + deviceName + "].";
}

std::string InvalidPortText(int portNo, int extension, const std::string& deviceName) {
    return "Warning! Invalid port definition for Port[" + IntToStr(portNo) + "], Extension[" + IntToStr(extension) +
           "], Device[" + deviceName + "].";
}

std::string MultiPortText(int port, const std::string& deviceName) {
    return "Warning! Multi port definition for Port[" + IntToStr(port) + "], Device[" + deviceName + "].";
}

namespace {

ServerFileSettings ReadSettings(JexXmlItem& root) {
    ServerFileSettings settings;
    settings.name = UpperCase(Trim(root.GetAttribute("Name")));
    settings.activeMode = UpperCase(Trim(root.GetAttribute("Mode"))) == "ACTIVE";
    settings.ignoreMode = UpperCase(Trim(root.GetAttribute("Ignore"))) == "YES";

    JexXmlItem& client = root.Item("Client");
    JexXmlItem& clientAddr = client.Item("ServerAddr");
    if (!clientAddr.IsNull()) settings.clientServerAddr = Trim(clientAddr.ToString());
    JexXmlItem& clientPort = client.Item("Port");
    if (!clientPort.IsNull()) settings.clientPort = StrToInt(clientPort.ToString());
    JexXmlItem& serverPort = root.Item("Server").Item("Port");
    settings.serverPort = serverPort.IsNull() ? 0 : AtoL(serverPort.ToString());
    if (settings.serverPort <= 0) settings.serverPort = 3001;

    JexXmlItem& subList = root.Item("SubServers");
    if (!IsList(subList)) return settings;
    for (int i = 0; i < subList.GetCount(); ++i) {
        JexXmlItem& sub = subList.GetItem(i);
        SubServerData data;
        JexXmlItem& port = sub.Item("Port");
        data.Port = port.IsNull() ? 0 : StrToInt(port.ToString());
        JexXmlItem& channels = sub.Item("Channels");
        if (IsList(channels)) {
            for (int k = 0; k < channels.GetCount(); ++k) {
                JexXmlItem& channel = channels.GetItem(k);
                data.Channels.push_back({ReadPortNo(channel.GetAttribute("PortNo")),
                                         ReadExtension(channel.GetAttribute("Extension"))});
            }
        }
        settings.subServers.push_back(std::move(data));
    }
    return settings;
}

} // namespace

bool ServerFileReader::Read(const std::string& path) const {
    JexXmlItem root;
    root.LoadFromFile(path);

    const ServerFileSettings settings = ReadSettings(root);
    if (!IsSafeConfigName(settings.name)) {
        ShowConfigError(InvalidServerNameText(settings.name));
        return false;
    }
    if (OnSettings) OnSettings(settings);

    // Devices: only when the first child of "Ports" is a "Device"; then every child counts.
    JexXmlItem& ports = root.Item("Ports");
    if (!IsList(ports) || ports.GetCount() < 1 || ports.GetItem(0).GetTagName() != "Device") return true;

    std::set<std::string> seenNames;
    std::set<int> seenIds;
    std::vector<bool> claimed(kPortCount, false);
    for (int i = 0; i < ports.GetCount(); ++i) {
        JexXmlItem& element = ports.GetItem(i);
        ServerFileDevice device;
        device.name = UpperCase(element.GetAttribute("Name"));
        device.type = UpperCase(element.GetAttribute("Type"));
        device.id = ReadDeviceId(element.GetAttribute("DeviceID"));

        if (!IsSafeConfigName(device.name)) {
            ShowConfigError(InvalidDeviceNameText(device.name));
            return false;
        }
        if (seenNames.count(device.name)) {
            ShowConfigError(MultiDeviceNameText(device.name));
            return false;
        }
        if (device.id < 0) {
            ShowConfigError(InvalidDeviceIdText(device.name));
            return false;
        }
        if (seenIds.count(device.id)) {
            ShowConfigError(MultiDeviceIdText(device.name));
            return false;
        }
        seenNames.insert(device.name);
        seenIds.insert(device.id);

        if (OnDevice && !OnDevice(device)) continue;

        for (const bool isInput : {true, false}) {
            JexXmlItem& list = element.Item(isInput ? "Input" : "Output");
            if (!IsList(list)) continue;
            for (int k = 0; k < list.GetCount(); ++k) {
                JexXmlItem& item = list.GetItem(k);
                ServerFileRange range;
                range.PortNo = ReadPortNo(item.GetAttribute("PortNo"));
                range.Extension = ReadExtension(item.GetAttribute("Extension"));
                range.IsInput = isInput;
                range.WriteOnly = AtoL(item.GetAttribute("WriteOnly")) != 0;
                // A range reaching outside the port table would index past it later.
                if (!PortRangeFits(range.PortNo, range.Extension)) {
                    ShowConfigError(InvalidPortText(range.PortNo, range.Extension, device.name));
                    return false;
                }
                if (OnRange) OnRange(device, range);
                for (int p = range.PortNo; p < range.PortNo + range.Extension; ++p) {
                    if (claimed[static_cast<size_t>(p)]) {
                        ShowConfigError(MultiPortText(p, device.name));
                        return false;
                    }
                    claimed[static_cast<size_t>(p)] = true;
                    if (OnPort) OnPort(device, range, p);
                }
            }
        }
    }
    return true;
}

} // namespace config
