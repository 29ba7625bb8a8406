#pragma once
// The server core of one running server. The application's supervisor creates it with no
// arguments when the server starts and deletes it when the server stops.
//
// The constructor reads "OstrelServer.xml" (through the configuration store's reader) and the
// port-trace settings of "OstrelServer.ini" from the configuration folder, writes the start
// banner, opens one device bus per non-VIRTUAL device, creates and fills the shared port table,
// opens the server bus, makes the TCP links, subscribes to the in-process bus and starts its
// 10 ms cycle. A configuration error (missing file, a refused or duplicate entry) or a table
// that cannot be made is reported in a message box and ends construction early: the object is
// then partly built, runs no cycle, and its operations answer with their defaults.
//
// While it lives it routes block requests ("BinarySetRequest", "BinaryGetRequest") from the
// server bus and the in-process bus to the owning device's bus (or, in simulation mode and for
// VIRTUAL devices, writes them into the table; in ACTIVE mode hands them to the master link),
// keeps each device's last status, and its cycle applies the requests no device takes, sends
// changed values to the listening sockets every 100 ms with the port traces, and marks devices
// silent for 60 s offline.
//
// Threads: construction, destruction and the operations below run on the application's GUI
// thread; routing runs on the server bus's and the in-process bus's dispatch threads, status on
// each device bus's, the cycle on the timer's. Lock order: the table mutex before `lock`; `lock`
// is never held while a message is sent or a link is called. Once the destructor has begun, no
// handler or cycle enters the object any more, and it releases nothing before every handler or
// cycle already inside has returned.
#include "common/JexCriticalSection.h"
#include "common/JexXmlItem.h"
#include "server/HandlerGate.h"
#include "server/OstrelPortTable.h"
#include "server/OstrelServerLinks.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class JexAppEventBus;
class JexMmfEventBus;
class JexTimer;
namespace platform {
class Component;
}

namespace ostrel {

class JexOstrelServer {
public:
    // One configured port.
    struct PortData {
        std::string DeviceName;
        std::string DeviceType; // "VIRTUAL" is treated apart
        int DeviceId = 0;
        int PortNo = 0;
        bool IsInput = false; // an input range's port while simulation is off
        bool WriteOnly = false;
    };

    // How the object is built; the defaults are those of the running application.
    struct Options {
        // Off: no timer is made, and the cycle runs only when OnCycleTimer is called.
        bool startCycleTimer = true;
        OstrelServerLinks links = OstrelServerLinks::Default();
    };

    static constexpr int kCycleIntervalMs = 10;
    static constexpr uint32_t kPortSetWaitMs = 100;
    static constexpr int64_t kPublishIntervalMs = 100;
    static constexpr int64_t kOfflineCheckIntervalMs = 10000;
    static constexpr int64_t kOfflineAfterMs = 60000;
    // The start's wait for the table mutex that a party which outlived the last server holds.
    // A start that gives up fails for good, so it waits as long as a bus open does (a live
    // holder on a busy machine may only be waiting for a processor); the cycle's and the
    // routing's waits, which only skip a pass, stay at OstrelPortTable::kBoundedLockWaitMs.
    static constexpr uint32_t kStartLockWaitMs = 3000;

    JexOstrelServer();
    explicit JexOstrelServer(Options options);
    ~JexOstrelServer();
    JexOstrelServer(const JexOstrelServer&) = delete;
    JexOstrelServer& operator=(const JexOstrelServer&) = delete;

    // A peer's block write waits on a device's bus only while it holds fewer messages than
    // this: the peer port has no authentication, and a bus whose device program does not keep
    // up would otherwise hold up to its own limit of 100,000 (some 300 MB) for the flood.
    static constexpr size_t kMaxQueuedPeerBlockWrites = 1000;
    // The server's log.
    static constexpr char kServerLog[] = "IOServerLog";

    // Routing of the block requests; every other message id is ignored. fromPeer: the message
    // came from a peer over the in-process bus.
    void OnBusMessage(platform::Component* sender, const std::string& channelId, const std::string& messageId,
                      JexXmlItem& body, bool fromPeer = false);
    // "DeviceStatusUpdate" from a device bus; the device id is taken from the body.
    void OnDeviceBusMessage(platform::Component* sender, const std::string& channelId,
                            const std::string& messageId, JexXmlItem& body);
    // A message a device bus could not deliver (its program took nothing for the bus's send
    // time-out, or the bus is not open).
    void OnDeviceBusDropped(const std::string& messageId, JexXmlItem& body);
    // One step of the cycle, at the platform's tick count.
    void OnCycleTimer(JexTimer* sender);

    // Device status. Devices without a bus (VIRTUAL, unknown) count as connected.
    bool IsDeviceConnected(int deviceId) const;
    bool IsDeviceWarning(int deviceId) const;
    int GetDeviceCycleTime(int deviceId) const;

    // The current value; 0 for a port outside the table or without a table.
    uint16_t GetPortValue(int port);
    // A single-port request (refused for input ports); the port-set event is not signalled.
    void SetPortValue(int port, uint16_t value);
    // Writes the first two characters of the text as the port's value, as a block write.
    void SetPortData(int port, const std::string& text);

    // Whether construction got as far as the port table.
    bool HasPortTable() const { return table.HasView(); }
    // Whether it also got its 10 ms cycle, without which nothing it serves moves (the cycle
    // applies requests, sends changes and watches the devices).
    bool IsServing() const { return HasPortTable() && !cycleMissing; }

private:
    void Construct();
    bool ReadServerFile(const std::string& path);
    void ReadTraceSettings(const std::string& iniPath);
    void OpenDeviceBus(int deviceId, const std::string& deviceName);
    bool CreatePortTable();
    void MakeLinks();
    void MakeMasterLink();
    // Whether the master's address and port are those of one of this server's own listening
    // sockets.
    bool MasterIsThisServer() const;

    void RouteSetRequest(const std::string& channelId, const std::string& messageId, JexXmlItem& body,
                         bool fromPeer);
    void RouteGetRequest(const std::string& channelId, const std::string& messageId, JexXmlItem& body);
    // Sends on the device's bus; with a limit, only while the bus holds fewer messages (false
    // when it held that many).
    bool SendOnDeviceBus(int deviceId, const std::string& channelId, const std::string& messageId,
                         const JexXmlItem& body, std::optional<size_t> queueLimit = std::nullopt);

    void ApplyUntakenRequests();
    void PublishChanges(int64_t now);
    void CheckOffline(int64_t now);

    struct PublishedPort {
        int port;
        int value;
    };

    Options options;
    // Bus handlers and the timer come in through the gate; the destructor closes it first.
    HandlerGate gate;

    mutable JexCriticalSection lock;
    std::unique_ptr<JexTimer> timer;
    bool cycleMissing = false;
    std::map<int, PortData> ports;
    bool activeMode = false;
    bool ignoreMode = false;
    std::string serverName;
    std::string clientHost;
    int clientPort = 3003;
    int serverPort = 3001;
    // Per sub-server with a port: its channel ports (none: it has no channels).
    std::vector<OstrelServerLinks::PortFilter> subServerFilters;
    std::vector<int> subServerPorts;
    OstrelPortTable table;
    std::set<int> virtualPorts;
    std::unique_ptr<JexMmfEventBus> serverBus;
    std::map<int, std::unique_ptr<JexMmfEventBus>> deviceBuses;
    // Keys are fixed once construction has read the devices; values change under `lock` and
    // are read without it.
    std::map<int, std::atomic<bool>> deviceConnected;
    std::map<int, std::atomic<bool>> deviceWarning;
    std::map<int, std::atomic<int>> deviceCycleTime;
    std::map<int, int64_t> lastStatusTick;
    std::vector<std::unique_ptr<OstrelListeningSocket>> serverSockets;
    std::unique_ptr<OstrelMasterLink> clientSocket; // set under `lock`: the server bus delivers already
    // Ascending by port: the last value sent to the peers, per configured port.
    std::vector<PublishedPort> lastPublished;
    int64_t lastPublishTick = 0;
    int64_t lastOfflineCheckTick = 0;
    std::unique_ptr<JexAppEventBus> appBus;
    // A run of peers' block writes dropped for a full device bus is being logged (once).
    std::atomic<bool> droppingPeerBlockWrites{false};
    std::set<int> commonTracePorts;
    std::map<std::string, std::set<int>> namedTracePorts;
    JexXmlItem binarySetTemplate;
};

} // namespace ostrel
