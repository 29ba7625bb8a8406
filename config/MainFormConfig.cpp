// The server file "OstrelServer.xml": reader and writer, and the configuration folder.
#include "config/MainFormConfig.h"

#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/ConfigSaveJournal.h"
#include "config/GlobalServerName.h"
#include "config/WriteFailure.h"
#include "platform/MessageBox.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <algorithm>
#include <cerrno>
#include <list>
#include <optional>
#include <thread>

const char* const MainFormConfig::kErrorCaption = config::ServerFileReader::kErrorCaption;
const char* const MainFormConfig::kServerFileName = config::kServerFileName;
const char* const MainFormConfig::kDeviceTypesFileName = config::kDeviceTypesFileName;

MainFormConfig::DevicePortData::DevicePortData()
    : DeviceId(0), PortNo(0), Extension(0), IsInput(false), WriteOnly(false), Address(0),
      CheckSum(false), Interval(500), RowCount(0), IsArray(false), SlaveId(0) {}

// Sleep can be replaced; by default it blocks the calling thread, and LoadServerConfig uses it to
// wait after device programs are asked to end.
MainFormConfig::MainFormConfig()
    : Sleep([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

MainFormConfig::~MainFormConfig() = default;

std::string MainFormConfig::ConfigFolder() const {
    // An empty folder means the default folder. A folder that has been set always ends in '/',
    // because SetConfigFolder adds one, and the journal path is built by plain concatenation.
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
    // A name that IsSafeDeviceName refuses gives an empty path; SaveServerConfig's remember lambda
    // skips empty paths.
    if (!config::IsSafeDeviceName(deviceName)) return std::string();
    return ConfigFilePath(deviceName + extension);
}

bool MainFormConfig::LoadServerConfig(ServerConfigStatus* status) {
    config::ConfigSaveJournal journal(ConfigFolder());
    // A journal left behind is dealt with before the server file is read, so the read sees the
    // files as they were before the cut-short save.
    switch (journal.Recover()) {
    case config::ConfigSaveJournal::Recovery::NoJournal:
        break;
    case config::ConfigSaveJournal::Recovery::PutBack:
        DebugCenterLog("IOServerLog",
                       "Warning! A save of the configuration was cut short: its files are put back as they were before it.",
                       3);
        break;
    case config::ConfigSaveJournal::Recovery::Unreadable:
        DebugCenterLog("IOServerLog",
                       "Warning! A save of the configuration was cut short, and its journal (" +
                           config::ShownPath(journal.Path()) + ") did not read: nothing was put back.",
                       3);
        break;
    case config::ConfigSaveJournal::Recovery::Failed:
        // The files may disagree: nothing reads or writes them until they are put back.
        serverFileRefused_ = true;
        serverFileRefusal_ = "Warning! A save of the configuration was cut short, and its files could not be put back "
                             "as they were (" + config::ShownPath(journal.Path()) + ").";
        DebugCenterLog("IOServerLog", serverFileRefusal_, 3);
        ShowServerFileRefusal();
        if (status) *status = ServerConfigStatus::Refused;
        return false;
    }
    const std::string path = ConfigFilePath(kServerFileName);
    // A missing server file is not a refusal: serverFileRefused_ keeps its value, and the caller
    // learns of it through OnServerFileMissing and the status.
    if (FileMissing(path)) {
        if (OnServerFileMissing) OnServerFileMissing();
        if (status) *status = ServerConfigStatus::FileMissing;
        return false;
    }
    std::string refusal;
    if (!ReadServerFile(path, refusal)) {
        // Nothing writes the file again until a read of it is good.
        serverFileRefused_ = true;
        serverFileRefusal_ = refusal;
        if (status) *status = ServerConfigStatus::Refused;
        return false;
    }
    // A good read clears any earlier refusal, so SaveServerConfig may write again.
    serverFileRefused_ = false;
    serverFileRefusal_.clear();
    // Each pair of name and type is warned of only once during the object's life, even across
    // reloads.
    WarnOfKeptDevices();

    LoadBlockFiles();
    // Every known device's program is asked to end by its executable name, followed by a single
    // one-second pause before the settings files are read. With no device there is neither.
    if (!deviceIdByName.empty()) {
        for (const auto& [name, id] : deviceIdByName)
            if (OnEndDeviceProcess) OnEndDeviceProcess(name + ".exe");
        if (Sleep) Sleep(std::chrono::milliseconds(1000));
    }
    LoadDeviceConfig();
    if (status) *status = ServerConfigStatus::Loaded;
    return true;
}

void MainFormConfig::ShowServerFileRefusal() const { config::ShowConfigError(serverFileRefusal_); }

void MainFormConfig::WarnOfKeptDevices() {
    for (const KeptElement& kept : keptElements) {
        if (kept.place != KeptElement::Place::Device) continue;
        // insert fails for a name and type pair already warned of, so the message box for it is
        // not shown again.
        if (!warnedKeptDevices_.insert(kept.deviceName + "\n" + kept.deviceType).second) continue;
        platform::MessageBox("Warning! Unknown Device Type definition for Device[" + kept.deviceName + "], Type[" +
                                 kept.deviceType + "]: the device stays in the configuration but does not run.",
                             "Warning", platform::MbOk | platform::MbIconWarning);
    }
}

bool MainFormConfig::ReadServerFile(const std::string& path, std::string& refusal) {
    // Every map is emptied first, so after a failed read they hold only what this read delivered,
    // never a mix with the earlier file.
    portOwners.clear();
    deviceNameById.clear();
    deviceTypeById.clear();
    deviceIdByName.clear();
    devicePorts.clear();
    deviceConfigs.clear();
    keptElements.clear();
    keptPortOwners.clear();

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
    // A device of a type the catalogue does not know is not read into the maps.
    reader.OnDevice = [this](const config::ServerFileDevice& device) {
        // Returning false declines the device, and the maps are left untouched for it.
        if (!deviceTypeCatalogue.count(device.type)) return false;
        deviceNameById[device.id] = device.name;
        deviceTypeById[device.id] = device.type;
        deviceIdByName[device.name] = device.id;
        // clear() also creates the device's range map, so a device without ranges still has an
        // entry and is still written back by ServerFileLines.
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
        // Ranges are keyed by their first port, so two ranges of one device that start on the same
        // port keep only the one read later.
        devicePorts[device.name][range.PortNo] = range;
    };
    reader.OnPort = [this](const config::ServerFileDevice& device, const config::ServerFileRange& range, int port) {
        PortData owner;
        owner.DeviceName = device.name;
        owner.DeviceId = device.id;
        owner.PortNo = port;
        // In ignore mode no port counts as an input of its owner, whatever the file says;
        // ignoreMode is taken as it stands when the port is read.
        owner.IsInput = range.IsInput && !ignoreMode;
        owner.WriteOnly = range.WriteOnly;
        // A port named by two ranges keeps the owner read last.
        portOwners[port] = owner;
    };
    // ... but kept as written, with its name, id and ports taken.
    reader.OnSkippedDevice = [this](const config::ServerFileDevice& device, const std::vector<config::ServerFileRange>& ranges,
                                    const config::ServerFileElement& element) {
        KeptElement kept;
        kept.place = KeptElement::Place::Device;
        kept.tag = element.tag;
        kept.text = element.text;
        kept.deviceName = device.name;
        kept.deviceType = device.type;
        kept.deviceId = device.id;
        keptElements.push_back(std::move(kept));
        // The ports of a skipped device go into keptPortOwners, not portOwners, one entry per port
        // from PortNo to PortNo + Extension - 1.
        for (const config::ServerFileRange& range : ranges)
            for (int p = range.PortNo; p < range.PortNo + range.Extension; ++p)
                keptPortOwners[p] = PortData{device.name, device.id, p, range.IsInput && !ignoreMode, range.WriteOnly};
    };
    reader.OnPassedOver = [this](config::ServerFilePlace place, const config::ServerFileElement& element) {
        KeptElement kept;
        // Any element passed over that is not at the root is taken to be a child of Ports.
        kept.place = place == config::ServerFilePlace::Root ? KeptElement::Place::Root : KeptElement::Place::Ports;
        kept.tag = element.tag;
        kept.text = element.text;
        keptElements.push_back(std::move(kept));
    };
    const bool read = reader.Read(path);
    // The refusal text is copied even after a good read; LoadServerConfig keeps it only when the
    // read failed.
    refusal = reader.RefusalText();
    return read;
}

std::list<std::string> MainFormConfig::ServerFileLines() const {
    const std::string in4(4, ' '), in8(8, ' '), in12(12, ' '), in16(16, ' ');
    std::list<std::string> lines;
    // Mode is written as Active or Passive and Ignore as YES or NO.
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
    // An empty server address is left out rather than written as an empty element.
    if (!clientServerAddr.empty())
        lines.push_back(in8 + "<ServerAddr>" + clientServerAddr + "</ServerAddr>");
    lines.push_back(in8 + "<Port>" + IntToStr(clientPort) + "</Port>");
    lines.push_back(in4 + "</Client>");
    lines.push_back(in4 + "<Server>");
    lines.push_back(in8 + "<Port>" + IntToStr(serverPort) + "</Port>");
    lines.push_back(in4 + "</Server>");
    // An empty list still goes out before a second one that is kept: the reader takes the
    // first, and without it the kept one would open its sub-servers at the next start.
    const bool keptSubServers = std::any_of(keptElements.begin(), keptElements.end(), [](const KeptElement& kept) {
        return kept.place == KeptElement::Place::Root && kept.tag == "SubServers";
    });
    if (!subServers.empty() || keptSubServers) {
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
    // Children of "Ports" that hid every device stay first, so they hide the same devices.
    bool hidden = false;
    for (const KeptElement& kept : keptElements)
        if (kept.place == KeptElement::Place::Ports) {
            lines.push_back(in8 + kept.text);
            hidden = true;
        }
    // The devices in id order, the kept ones among them.
    struct Entry {
        int id;
        bool isDevice;  // tagged "Device"
        std::list<std::string> lines;
    };
    std::vector<Entry> entries;
    for (const auto& [id, name] : deviceNameById) {
        auto ports = devicePorts.find(name);
        auto type = deviceTypeById.find(id);
        // A device that lacks either its ranges or its type is not written.
        if (ports == devicePorts.end() || type == deviceTypeById.end()) continue;
        Entry entry{id, true, {}};
        entry.lines.push_back(in8 + "<Device Name=\"" + name + "\" Type=\"" + type->second +
                              "\" DeviceID=\"" + IntToStr(id) + "\">");
        // Each device gets both an Input and an Output element, even when one of them holds no
        // port.
        for (const bool isInput : {true, false}) {
            entry.lines.push_back(in12 + (isInput ? "<Input>" : "<Output>"));
            for (const auto& [portNo, range] : ports->second) {
                if (range.IsInput != isInput) continue;
                entry.lines.push_back(in16 + "<Port PortNo=\"" + config::PortNoText(range.PortNo) +
                                      "\" Extension=\"" + IntToStr(range.Extension) +
                                      "\" WriteOnly=\"" + (range.WriteOnly ? "1" : "0") + "\"/>");
            }
            entry.lines.push_back(in12 + (isInput ? "</Input>" : "</Output>"));
        }
        entry.lines.push_back(in8 + "</Device>");
        entries.push_back(std::move(entry));
    }
    for (const KeptElement& kept : keptElements)
        if (kept.place == KeptElement::Place::Device)
            entries.push_back(Entry{kept.deviceId, kept.tag == "Device", {in8 + kept.text}});
    // stable_sort keeps devices that were read before kept ones with the same id, and kept ones in
    // the order they were read.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    // A kept device of another tag never goes first: it would hide every device.
    if (!hidden && !entries.empty() && !entries.front().isDevice) {
        auto device = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.isDevice; });
        if (device != entries.end()) std::rotate(entries.begin(), device, device + 1);
    }
    // splice moves each entry's lines into the result without copying them.
    for (Entry& entry : entries) lines.splice(lines.end(), entry.lines);
    lines.push_back(in4 + "</Ports>");

    // Kept root elements go after Ports, each as a single line of its text as read.
    for (const KeptElement& kept : keptElements)
        if (kept.place == KeptElement::Place::Root) lines.push_back(in4 + kept.text);
    lines.push_back("</Ostrel>");
    return lines;
}

bool MainFormConfig::SaveServerConfig(std::string* writeFailure) {
    if (writeFailure) writeFailure->clear();
    // Without a server name there is nothing to save, and that counts as success.
    if (GlobalServerName.empty()) return true;
    // A refused read, or a journal that could not be put back, blocks every write; no failure text
    // is given.
    if (serverFileRefused_) return false;

    // The files of this save as they were. When a write fails, the ones written before it get
    // their old bytes back: a server file naming a range that the block file does not bind yet
    // would lose the range at the read after the save, and the save after that for good. The
    // journal does the same at the next read for a save cut short.
    const std::string serverFile = ConfigFilePath(kServerFileName);
    std::vector<config::FileBefore> before;
    // A file that cannot be remembered is left out of the journal and out of any put-back.
    auto remember = [&before](const std::string& path) {
        if (path.empty()) return;
        if (std::optional<config::FileBefore> file = config::RememberFile(path)) before.push_back(std::move(*file));
    };
    remember(serverFile);
    for (const auto& [id, name] : deviceNameById) remember(DeviceFilePath(name, ".xml"));
    for (const auto& [name, data] : deviceConfigs) remember(DeviceFilePath(name, ".ini"));
    config::ConfigSaveJournal journal(ConfigFolder());
    journal.Begin(before);
    // What cannot be put back now (a full disk) is left to the journal at the next read.
    auto putBack = [&before, &journal] {
        if (config::ConfigSaveJournal::PutBackAll(before)) journal.End();
    };
    auto failed = [writeFailure, &putBack](const std::string& path, int error) {
        const std::string text = config::ReportWriteFailure(path, error);
        if (writeFailure) *writeFailure = text;
        putBack();
        return false;
    };

    // The server file first: when it cannot be written (a read-only folder, a full disk), no
    // file has changed.
    if (!WriteStringToFile(serverFile, ServerFileLines(), "\r\n")) return failed(serverFile, errno);
    for (const auto& [id, name] : deviceNameById) {
        auto ports = devicePorts.find(name);
        auto type = deviceTypeById.find(id);
        // A device whose block file could not be read keeps the file on disk as it is, instead of
        // having it overwritten.
        if (ports == devicePorts.end() || type == deviceTypeById.end() || BlockFileUnreadable(name)) continue;
        if (!SaveBlockFile(name, type->second, ports->second)) {
            // errno is taken before DeviceFilePath runs, since building the path could change it.
            const int error = errno;
            return failed(DeviceFilePath(name, ".xml"), error);
        }
    }
    // SaveDeviceConfig gets writeFailure to report into; only its success removes the journal.
    if (SaveDeviceConfig(writeFailure)) {
        journal.End();
        return true;
    }
    // A failure here puts back every remembered file, the server file and the block files
    // included.
    putBack();
    return false;
}
