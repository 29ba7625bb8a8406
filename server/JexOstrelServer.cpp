// The server object: construction, teardown, device status queries and the single-port
// operations. Routing is in JexOstrelServerRouting.cpp, the cycle in JexOstrelServerCycle.cpp.
#include "server/JexOstrelServer.h"

#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/JexTimer.h"
#include "config/ConfigFolder.h"
#include "config/GlobalServerName.h"
#include "config/ServerFileReader.h"
#include "platform/LocalAddress.h"
#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "server/PortTrace.h"
#include "transport/JexAppEventBus.h"
#include "transport/JexMmfEventBus.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace ostrel {

namespace {

constexpr char kVirtualType[] = "VIRTUAL";

// Every port of the ranges that lies in the table, once each and in ascending order, however
// many ranges overlap; the table has no other ports. Without ranges, every port; ranges that
// leave the table, none.
OstrelServerLinks::PortFilter ChannelPorts(const std::vector<config::ChannelRange>& channels) {
    if (channels.empty()) return std::nullopt;
    std::vector<bool> marked(port_table::kPortCount, false);
    for (const config::ChannelRange& range : channels) {
        const int64_t first = std::max<int64_t>(range.PortNo, 0);
        const int64_t last = std::min<int64_t>(int64_t{range.PortNo} + range.Extension - 1, port_table::kPortCount - 1);
        for (int64_t port = first; port <= last; ++port) marked[static_cast<size_t>(port)] = true;
    }
    std::vector<int> found;
    for (size_t port = 0; port < marked.size(); ++port)
        if (marked[port]) found.push_back(static_cast<int>(port));
    return found;
}

} // namespace

JexOstrelServer::JexOstrelServer() : JexOstrelServer(Options{}) {}

JexOstrelServer::JexOstrelServer(Options options) : options(std::move(options)) { Construct(); }

void JexOstrelServer::Construct() {
    const std::string folder = config::DefaultConfigFolder();
    const std::string serverFile = config::ResolveConfigFile(folder, config::kServerFileName);
    if (!FileExists(serverFile)) {
        config::ShowConfigError("Warning! Can not find configuration xml file!");
        return;
    }
    ReadTraceSettings(config::ResolveConfigFile(folder, config::kOptionsFileName));
    if (!ReadServerFile(serverFile)) return;
    if (!CreatePortTable()) return;

    serverBus = std::make_unique<JexMmfEventBus>();
    serverBus->SetMmfEventId(ServerBusId(serverName));
    serverBus->SetMaster(false);
    serverBus->SetOnMessageReceived(
        [this](platform::Component* sender, const std::string& channelId, const std::string& messageId,
               JexXmlItem& body) {
            if (HandlerGate::Pass pass{gate}) OnBusMessage(sender, channelId, messageId, body);
        });
    serverBus->Open();

    lastPublished.reserve(ports.size());
    for (const auto& [port, data] : ports) lastPublished.push_back({port, 0});

    MakeLinks();

    appBus = std::make_unique<JexAppEventBus>();
    appBus->SetOnMessageReceived(
        [this](platform::Component* sender, std::string channelId, std::string messageId, JexXmlItem& body) {
            if (HandlerGate::Pass pass{gate}) OnBusMessage(sender, channelId, messageId, body, true);
        });

    // Without the event (another user's object under its name) requests still arrive, later.
    if (!table.CreatePortSetEvent() && !table.FailureReason().empty()) DebugCenterLog(kServerLog, table.FailureReason(), 3);
    lastPublishTick = static_cast<int64_t>(platform::GetTickCount64Bit());

    if (options.startCycleTimer) {
        timer = std::make_unique<JexTimer>();
        timer->SetInterval(kCycleIntervalMs);
        timer->SetOnTimer([this](JexTimer* sender) {
            if (HandlerGate::Pass pass{gate}) OnCycleTimer(sender);
        });
        timer->SetEnabled(true);
        if (!timer->HasWorker()) {
            cycleMissing = true;
            DebugCenterLog(kServerLog, "Warning! The server's 10 ms cycle does not run (no thread could be made for it).", 3);
        }
    }
    binarySetTemplate.SetXmlText(ServerBinarySetTemplateText());
}

void JexOstrelServer::ReadTraceSettings(const std::string& iniPath) {
    const JexIniFile ini(iniPath);
    commonTracePorts = ParsePortList(ini.ReadString("COMMON", "PortTrace", ""));
    std::map<std::string, std::string> named;
    ini.ReadSection("PortTrace", named);
    for (const auto& [key, list] : named) {
        std::set<int> traced = ParsePortList(list);
        namedTracePorts[key].insert(traced.begin(), traced.end());
    }
}

bool JexOstrelServer::ReadServerFile(const std::string& path) {
    ports.clear();
    config::ServerFileReader reader;
    // Every kernel object and bus id is named after the server.
    reader.requireServerName = true;
    reader.OnSettings = [this](const config::ServerFileSettings& settings) {
        serverName = settings.name;
        GlobalServerName = serverName;
        activeMode = settings.activeMode;
        ignoreMode = settings.ignoreMode;
        clientHost = settings.clientServerAddr;
        clientPort = settings.clientPort;
        serverPort = settings.serverPort;
        for (const config::SubServerData& sub : settings.subServers)
            if (sub.Port > 0) {
                subServerPorts.push_back(sub.Port);
                subServerFilters.push_back(ChannelPorts(sub.Channels));
            }

        DebugCenterLog(kServerLog, "", 3);
        DebugCenterLog(kServerLog, std::string(55, '='), 3);
        DebugCenterLog(kServerLog, "Starting Ostrel Server. Version: " + GetAppVersion(), 3);
    };
    reader.OnDevice = [this](const config::ServerFileDevice& device) {
        if (device.type != kVirtualType) OpenDeviceBus(device.id, device.name);
        return true;
    };
    reader.OnPort = [this](const config::ServerFileDevice& device, const config::ServerFileRange& range, int port) {
        ports[port] = PortData{device.name, device.type, device.id, port, range.IsInput && !ignoreMode, range.WriteOnly};
        if (device.type == kVirtualType) virtualPorts.insert(port);
    };
    return reader.Read(path);
}

void JexOstrelServer::OpenDeviceBus(int deviceId, const std::string& deviceName) {
    auto bus = std::make_unique<JexMmfEventBus>();
    bus->SetMmfEventId(DeviceBusId(serverName, deviceName));
    bus->SetMaster(true);
    bus->SetOnMessageReceived([this](platform::Component* sender, const std::string& channelId,
                                     const std::string& messageId, JexXmlItem& body) {
        if (HandlerGate::Pass pass{gate}) OnDeviceBusMessage(sender, channelId, messageId, body);
    });
    bus->SetOnTransactionError([this](platform::Component*, int, const std::string&, const std::string& messageId,
                                      JexXmlItem& body) {
        if (HandlerGate::Pass pass{gate}) OnDeviceBusDropped(messageId, body);
    });
    bus->Open();
    // The buses opened before this one already deliver status, which looks the maps up under
    // `lock`.
    std::lock_guard<JexCriticalSection> guard(lock);
    deviceBuses[deviceId] = std::move(bus);
    deviceConnected[deviceId] = false;
    deviceWarning[deviceId] = false;
    deviceCycleTime[deviceId] = 0;
    lastStatusTick[deviceId] = 0;
}

bool JexOstrelServer::CreatePortTable() {
    std::vector<TablePort> described;
    described.reserve(ports.size());
    for (const auto& [port, data] : ports) described.push_back({port, data.DeviceId, data.IsInput, data.WriteOnly});
    // A process that hangs while it holds the table must not freeze the start (a start that
    // cannot take the table fails as any other), the cycle or the routing: they give up after
    // a while, the start after kStartLockWaitMs, the others skipping that pass.
    table.SetLockWait(kStartLockWaitMs, kServerLog);
    const bool created = table.Create(serverName, described, activeMode, ignoreMode);
    table.SetLockWait(OstrelPortTable::kBoundedLockWaitMs, kServerLog);
    if (created) return true;
    const std::string text = "Warning! Can not create memory file!";
    DebugCenterLog(kServerLog, text, 3);
    if (!table.FailureReason().empty()) DebugCenterLog(kServerLog, table.FailureReason(), 3);
    config::ShowConfigError(text);
    return false;
}

bool JexOstrelServer::MasterIsThisServer() const {
    const bool ownPort = clientPort == serverPort ||
                         std::find(subServerPorts.begin(), subServerPorts.end(), clientPort) != subServerPorts.end();
    return ownPort && platform::NamesThisMachine(clientHost);
}

void JexOstrelServer::MakeLinks() {
    if (activeMode && !ignoreMode && options.links.makeClientSocket) MakeMasterLink();
    if (!options.links.makeServerSocket) return;
    if (auto socket = options.links.makeServerSocket(serverPort, std::nullopt)) serverSockets.push_back(std::move(socket));
    std::set<int> served;
    if (serverPort > 0) served.insert(serverPort);
    for (size_t i = 0; i < subServerPorts.size(); ++i) {
        // A second socket on a port would only try to listen for ever, while the first serves
        // its peers with the first one's ports: the log says which sub-server is not served.
        if (!served.insert(subServerPorts[i]).second) {
            DebugCenterLog(kServerLog,
                           "Warning! Sub-server port " + std::to_string(subServerPorts[i]) +
                               " is already a port of this server: that sub-server is not served.",
                           3);
            continue;
        }
        if (auto socket = options.links.makeServerSocket(subServerPorts[i], subServerFilters[i]))
            serverSockets.push_back(std::move(socket));
    }
}

void JexOstrelServer::MakeMasterLink() {
    // A link to its own listening socket would send every request and block back to this server,
    // which forwards them to the master again, for ever.
    if (MasterIsThisServer()) {
        DebugCenterLog(kServerLog,
                       "Warning! The master " + (clientHost.empty() ? std::string("127.0.0.1") : clientHost) + ":" +
                           std::to_string(clientPort) + " is this server itself; no link to it is made.",
                       3);
        return;
    }
    std::vector<int> every;
    every.reserve(ports.size());
    for (const auto& [port, data] : ports) every.push_back(port);
    auto link = options.links.makeClientSocket(clientHost, clientPort, every);
    // The server bus already delivers, and its routing looks the link up under `lock`.
    std::lock_guard<JexCriticalSection> guard(lock);
    clientSocket = std::move(link);
}

JexOstrelServer::~JexOstrelServer() {
    // No handler or cycle enters from here on, and those inside have returned.
    gate.Close();
    try {
        if (timer) {
            timer->SetOnTimer(nullptr);
            timer->SetEnabled(false);
        }
        try {
            std::lock_guard<JexCriticalSection> guard(lock);
            deviceBuses.clear();
        } catch (...) {
        }
        try {
            // Emptied under `lock` but deleted outside it: a listening socket's in-process bus
            // leaves the bus group, whose delivery holds the group's lock while handlers (this
            // object's routing among them) take `lock`.
            std::vector<std::unique_ptr<OstrelListeningSocket>> sockets;
            {
                std::lock_guard<JexCriticalSection> guard(lock);
                sockets.swap(serverSockets);
            }
            sockets.clear();
        } catch (...) {
        }
        try {
            clientSocket.reset();
        } catch (...) {
        }
        table.TearDown();
        timer.reset();
        appBus.reset();
        serverBus.reset();
    } catch (...) {
    }
}

// --- Device status ---

bool JexOstrelServer::IsDeviceConnected(int deviceId) const {
    auto found = deviceConnected.find(deviceId);
    return found == deviceConnected.end() ? true : found->second.load();
}

bool JexOstrelServer::IsDeviceWarning(int deviceId) const {
    auto found = deviceWarning.find(deviceId);
    return found == deviceWarning.end() ? false : found->second.load();
}

int JexOstrelServer::GetDeviceCycleTime(int deviceId) const {
    auto found = deviceCycleTime.find(deviceId);
    return found == deviceCycleTime.end() ? 0 : found->second.load();
}

// --- Single ports ---

uint16_t JexOstrelServer::GetPortValue(int port) {
    if (!port_table::IsValidPort(port) || !table.HasView()) return 0;
    // While a hung process holds the table, the live view reads without waiting (one 16-bit
    // value, as clients read it) rather than stalling the window a second per port.
    OstrelPortTable::ScopedLock tableLock(table, table.LockFailing() ? 0 : table.LockWait());
    return table.CurrentValue(port);
}

void JexOstrelServer::SetPortValue(int port, uint16_t value) {
    if (!port_table::IsValidPort(port) || !table.HasView()) return;
    bool writeOnly = false;
    if (auto found = ports.find(port); found != ports.end()) {
        if (found->second.IsInput) return;
        writeOnly = found->second.WriteOnly;
    }
    table.Request(port, value, writeOnly, false);
}

void JexOstrelServer::SetPortData(int port, const std::string& text) {
    if (!port_table::IsValidPort(port) || !table.HasView()) return;
    // Held while the request is routed: a direct write there takes the mutex again.
    OstrelPortTable::ScopedLock tableLock(table);
    if (!tableLock) return;
    auto found = ports.find(port);
    if (found == ports.end() || found->second.IsInput) return;
    const uint8_t bytes[2] = {static_cast<uint8_t>(text.size() > 0 ? text[0] : 0),
                              static_cast<uint8_t>(text.size() > 1 ? text[1] : 0)};
    binarySetTemplate.Item("DeviceId").SetU4Value(static_cast<uint32_t>(found->second.DeviceId));
    binarySetTemplate.Item("Port").SetU4Value(static_cast<uint32_t>(port));
    binarySetTemplate.Item("WordLength").SetU4Value(1);
    binarySetTemplate.Item("Data").SetData(bytes, 2);
    if (found->second.WriteOnly)
        table.MarkBlockWrite(port, 1, bytes);
    else
        table.MarkBlockWrite(port, 1);
    OnBusMessage(nullptr, kOstrelChannel, kBinarySetRequest, binarySetTemplate);
}

} // namespace ostrel
