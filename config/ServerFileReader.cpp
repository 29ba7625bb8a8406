#include "config/ServerFileReader.h"

#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/JexXmlOutline.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "platform/MessageBox.h"
#include "platform/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace config {

void ShowConfigError(const std::string& text) {
    platform::MessageBox(text, ServerFileReader::kErrorCaption, platform::MbOk | platform::MbIconError);
}

std::string InvalidServerFileText(const std::string& path, const std::string& why) {
    return "Warning! Invalid server configuration file: " + ShownPath(path) + " (" + why + ").";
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

using Element = JexXmlOutline::Element;

// The elements of the root that the reader takes its settings and devices from.
bool IsKnownRootChild(const std::string& tag) {
    return tag == "Client" || tag == "Server" || tag == "SubServers" || tag == "Ports";
}

// The outline element that the reader's tree holds as item: the first element in document order
// with the item's tag and the tags of its children. Null when there is none.
const Element* MatchingElement(const Element& from, const JexXmlItem& item) {
    if (from.tag == item.GetTagName() && from.children.size() == static_cast<size_t>(item.GetCount())) {
        bool same = true;
        for (size_t i = 0; i < from.children.size() && same; ++i)
            same = from.children[i].tag == item.ChildAt(static_cast<int>(i)).GetTagName();
        if (same) return &from;
    }
    for (const Element& child : from.children)
        if (const Element* found = MatchingElement(child, item)) return found;
    return nullptr;
}

// The first element of the tag in document order, from itself on, as JexXmlItem::Item finds it:
// the one the reader takes. Null when there is none.
const Element* FirstOf(const Element& from, const std::string& tag) {
    if (from.tag == tag) return &from;
    for (const Element& child : from.children)
        if (const Element* found = FirstOf(child, tag)) return found;
    return nullptr;
}

// The line of the first element of the tag, 0 when there is none.
int LineOf(const Element& from, const std::string& tag) {
    const Element* found = FirstOf(from, tag);
    return found ? found->line : 0;
}

ServerFileElement AsWritten(const std::string& text, const Element& element) {
    return {element.tag, text.substr(element.begin, element.end - element.begin)};
}

// Why a setting of the place is refused, with the line of the place's element.
std::string SettingRefusal(const Element& top, const std::string& setting, const std::string& place,
                           const std::string& what) {
    return "line " + std::to_string(std::max(1, LineOf(top, place))) + ": <" + setting + "> in <" + place + "> " + what;
}

// A setting read as text that holds elements or a CDATA section instead: it would be taken, and
// written back, as the XML of what it holds. Why the file is refused for the first such setting,
// empty when there is none.
std::string SettingWithoutText(JexXmlItem& root, const Element& top) {
    const char* const what = "holds no plain text";
    JexXmlItem& client = root.Item("Client");
    if (IsList(client.Item("ServerAddr"))) return SettingRefusal(top, "ServerAddr", "Client", what);
    if (IsList(client.Item("Port"))) return SettingRefusal(top, "Port", "Client", what);
    if (IsList(root.Item("Server").Item("Port"))) return SettingRefusal(top, "Port", "Server", what);
    JexXmlItem& subList = root.Item("SubServers");
    if (IsList(subList))
        for (int i = 0; i < subList.GetCount(); ++i)
            if (IsList(subList.GetItem(i).Item("Port"))) return SettingRefusal(top, "Port", "SubServers", what);
    return {};
}

// A port past 65535 would be taken modulo 65536 by the sockets: another server's port, or for a
// sub-server one the system picks; so would a master's port below 0 (a server's or sub-server's
// port of 0 or less is not used as one). Why the file is refused for the first one, empty when
// none.
std::string PortOutsideTheRange(const ServerFileSettings& settings, const Element& top) {
    const char* const what = "is past 65535";
    if (settings.clientPort < 0) return SettingRefusal(top, "Port", "Client", "is below 0");
    if (settings.clientPort > 0xFFFF) return SettingRefusal(top, "Port", "Client", what);
    if (settings.serverPort > 0xFFFF) return SettingRefusal(top, "Port", "Server", what);
    for (const SubServerData& sub : settings.subServers)
        if (sub.Port > 0xFFFF) return SettingRefusal(top, "Port", "SubServers", what);
    return {};
}

} // namespace

bool ServerFileReader::Refuse(const std::string& text) {
    refusal_ = text;
    ShowConfigError(text);
    return false;
}

bool ServerFileReader::Read(const std::string& path) {
    refusal_.clear();
    // The whole text must be one well-formed element before anything is taken from it: a file
    // read only in part would be written back without what was not read.
    std::string text;
    if (!TryReadFileToString(path, text)) {
        const int error = errno;
        return Refuse(InvalidServerFileText(
            path, "cannot be read: " + (error == EINVAL ? std::string("no regular file") : platform::SystemErrorText(error))));
    }
    JexXmlOutline outline;
    if (!outline.Read(text)) return Refuse(InvalidServerFileText(path, outline.FaultText()));
    JexXmlItem root;
    if (!JexXmlItem::FromXml(root, text))
        return Refuse(InvalidServerFileText(path, "line 1: its elements cannot be read as data items"));
    const Element& top = outline.Root();
    if (const std::string why = SettingWithoutText(root, top); !why.empty())
        return Refuse(InvalidServerFileText(path, why));

    const ServerFileSettings settings = ReadSettings(root);
    if (const std::string why = PortOutsideTheRange(settings, top); !why.empty())
        return Refuse(InvalidServerFileText(path, why));
    if (!IsSafeConfigName(settings.name) || (requireServerName && settings.name.empty()))
        return Refuse(InvalidServerNameText(settings.name));
    if (OnSettings) OnSettings(settings);

    // Of a known tag only the first element is read; a second "Ports" or "Client" is passed
    // over like an unknown element, so that a writer keeps it.
    if (OnPassedOver)
        for (const Element& child : top.children)
            if (!IsKnownRootChild(child.tag) || FirstOf(top, child.tag) != &child)
                OnPassedOver(ServerFilePlace::Root, AsWritten(text, child));

    // Devices: only when the first child of "Ports" is a "Device"; then every child counts.
    JexXmlItem& ports = root.Item("Ports");
    if (!IsList(ports) || ports.GetCount() < 1) return true;
    // The children of "Ports" as written, found once they are needed.
    const Element* portsElement = nullptr;
    auto asWritten = [&](int index, ServerFileElement& element) {
        if (!portsElement) portsElement = MatchingElement(top, ports);
        if (!portsElement) return false;
        element = AsWritten(text, portsElement->children[static_cast<size_t>(index)]);
        return true;
    };
    // Never met with a well-formed text; refused rather than written back without the element.
    auto refuseUnmatched = [&] {
        return Refuse(InvalidServerFileText(
            path, "line " + std::to_string(std::max(1, LineOf(top, "Ports"))) + ": the children of <Ports> do not read as written"));
    };

    if (ports.GetItem(0).GetTagName() != "Device") {
        if (OnPassedOver) {
            for (int i = 0; i < ports.GetCount(); ++i) {
                ServerFileElement element;
                if (!asWritten(i, element)) return refuseUnmatched();
                OnPassedOver(ServerFilePlace::Ports, element);
            }
        }
        return true;
    }

    std::set<std::string> seenNames;
    std::set<int> seenIds;
    std::vector<bool> claimed(kPortCount, false);
    for (int i = 0; i < ports.GetCount(); ++i) {
        JexXmlItem& element = ports.GetItem(i);
        ServerFileDevice device;
        device.name = UpperCase(element.GetAttribute("Name"));
        device.type = UpperCase(element.GetAttribute("Type"));
        device.id = ReadDeviceId(element.GetAttribute("DeviceID"));

        // Its files must stay in the folder and be none of the program's own (the catalogue,
        // this file, ...), which they would be written over.
        if (!IsSafeDeviceName(device.name)) return Refuse(InvalidDeviceNameText(device.name));
        if (seenNames.count(device.name)) return Refuse(MultiDeviceNameText(device.name));
        if (device.id < 0) return Refuse(InvalidDeviceIdText(device.name));
        if (seenIds.count(device.id)) return Refuse(MultiDeviceIdText(device.name));
        seenNames.insert(device.name);
        seenIds.insert(device.id);

        // A skipped device stays in the file, so its ranges are checked and claim their ports
        // as the server object, which runs every device of the file, claims them.
        const bool accepted = !OnDevice || OnDevice(device);
        std::vector<ServerFileRange> skippedRanges;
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
                if (!PortRangeFits(range.PortNo, range.Extension))
                    return Refuse(InvalidPortText(range.PortNo, range.Extension, device.name));
                if (accepted && OnRange) OnRange(device, range);
                for (int p = range.PortNo; p < range.PortNo + range.Extension; ++p) {
                    if (claimed[static_cast<size_t>(p)]) return Refuse(MultiPortText(p, device.name));
                    claimed[static_cast<size_t>(p)] = true;
                    if (accepted && OnPort) OnPort(device, range, p);
                }
                if (!accepted) skippedRanges.push_back(range);
            }
        }
        if (!accepted && OnSkippedDevice) {
            ServerFileElement written;
            if (!asWritten(i, written)) return refuseUnmatched();
            OnSkippedDevice(device, skippedRanges, written);
        }
    }
    return true;
}

} // namespace config
