// The server object's bus handlers: routing of block requests and device status.
#include "server/JexOstrelServer.h"

#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "transport/JexMmfEventBus.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <mutex>

namespace ostrel {

void JexOstrelServer::OnBusMessage(platform::Component*, const std::string& channelId, const std::string& messageId,
                                   JexXmlItem& body, bool fromPeer) {
    if (messageId == kBinarySetRequest)
        RouteSetRequest(channelId, messageId, body, fromPeer);
    else if (messageId == kBinaryGetRequest)
        RouteGetRequest(channelId, messageId, body);
}

void JexOstrelServer::RouteSetRequest(const std::string& channelId, const std::string& messageId, JexXmlItem& body,
                                      bool fromPeer) {
    const int64_t deviceId = ReadU4Field(body, "DeviceId");
    const int64_t port = ReadU4Field(body, "Port");
    const int64_t wordLength = ReadU4Field(body, "WordLength");
    const std::string data = ReadBytesField(body, "Data");
    // Only a block that lies inside the table and whose values the message carries is used;
    // anything else is ignored like a request for unconfigured ports.
    if (!port_table::IsValidBlock(port, wordLength) || static_cast<int64_t>(data.size()) < 2 * wordLength) return;

    bool isVirtual = false;
    {
        std::lock_guard<JexCriticalSection> guard(lock);
        auto first = ports.find(static_cast<int>(port));
        auto last = ports.find(static_cast<int>(port + wordLength - 1));
        if (first == ports.end() || last == ports.end() || first->second.DeviceId != last->second.DeviceId ||
            first->second.DeviceId != deviceId)
            return;
        isVirtual = first->second.DeviceType == "VIRTUAL";
    }

    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (ignoreMode) {
        table.WriteBlock(static_cast<int>(port), static_cast<int>(wordLength), bytes);
    } else if (activeMode) {
        OstrelMasterLink* master = nullptr;
        {
            std::lock_guard<JexCriticalSection> guard(lock);
            master = clientSocket.get();
        }
        if (!master) return;
        try {
            master->PostBlockWrite(body, static_cast<int>(port), static_cast<int>(wordLength));
        } catch (...) {
        }
    } else if (isVirtual) {
        table.WriteBlock(static_cast<int>(port), static_cast<int>(wordLength), bytes);
    } else if (!fromPeer) {
        SendOnDeviceBus(static_cast<int>(deviceId), channelId, messageId, body);
    } else if (SendOnDeviceBus(static_cast<int>(deviceId), channelId, messageId, body, kMaxQueuedPeerBlockWrites)) {
        droppingPeerBlockWrites = false;
    } else if (!droppingPeerBlockWrites.exchange(true)) {
        // Its ports keep their marks: earlier writes to them may still wait on the bus, and the
        // marks must hold until those are done (or dropped by the bus, which gives them back).
        DebugCenterLog(kServerLog, "Warning! BinarySetRequest of a peer dropped: the bus of device " +
                                       std::to_string(deviceId) + " holds " +
                                       std::to_string(kMaxQueuedPeerBlockWrites) + " messages.", 3);
    }
}

void JexOstrelServer::RouteGetRequest(const std::string& channelId, const std::string& messageId, JexXmlItem& body) {
    const int64_t deviceId = ReadU4Field(body, "DeviceId");
    const int64_t port = ReadU4Field(body, "Port");
    if (!port_table::IsValidPort(port)) return;
    bool isVirtual = false;
    {
        std::lock_guard<JexCriticalSection> guard(lock);
        auto found = ports.find(static_cast<int>(port));
        if (found == ports.end() || found->second.DeviceId != deviceId) return;
        isVirtual = found->second.DeviceType == "VIRTUAL";
    }
    if (activeMode) return;
    // No device reads for a VIRTUAL device or in simulation mode (the programs stay idle): the
    // read completes at once, or its mark would stay until the next write and the client's
    // read would never complete.
    if (isVirtual || ignoreMode) table.CompleteBlockRead(static_cast<int>(port));
    SendOnDeviceBus(static_cast<int>(deviceId), channelId, messageId, body);
}

// A block write no device got leaves marks no device will complete: they would refuse every
// bit set on its ports for good. Its ports go back to idle with the values they show.
void JexOstrelServer::OnDeviceBusDropped(const std::string& messageId, JexXmlItem& body) {
    if (messageId != kBinarySetRequest) return;
    const int64_t port = ReadU4Field(body, "Port");
    const int64_t wordLength = ReadU4Field(body, "WordLength");
    if (port_table::IsValidBlock(port, wordLength))
        table.ReleaseBlockMarks(static_cast<int>(port), static_cast<int>(wordLength));
}

bool JexOstrelServer::SendOnDeviceBus(int deviceId, const std::string& channelId, const std::string& messageId,
                                      const JexXmlItem& body, std::optional<size_t> queueLimit) {
    JexMmfEventBus* bus = nullptr;
    {
        std::lock_guard<JexCriticalSection> guard(lock);
        auto found = deviceBuses.find(deviceId);
        if (found == deviceBuses.end()) return true;
        bus = found->second.get();
    }
    // Sent without `lock`. The bus lives on: buses go only in the destructor, which waits for
    // every handler and runs on the thread of the operations that route directly.
    try {
        if (queueLimit && bus->QueuedMessages() >= *queueLimit) return false;
        bus->SendMessage(channelId, messageId, body);
    } catch (...) {
    }
    return true;
}

void JexOstrelServer::OnDeviceBusMessage(platform::Component*, const std::string&, const std::string& messageId,
                                         JexXmlItem& body) {
    if (messageId != kDeviceStatusUpdate) return;
    const int deviceId = static_cast<int>(ReadU4Field(body, "DeviceId"));
    const bool connected = ReadU4Field(body, "IsConnected") != 0;
    const bool warning = ReadU4Field(body, "IsWarning") != 0;
    const int cycleTime = static_cast<int>(ReadU4Field(body, "CycleTime"));
    const auto now = static_cast<int64_t>(platform::GetTickCount64Bit());

    std::lock_guard<JexCriticalSection> guard(lock);
    auto status = lastStatusTick.find(deviceId);
    if (status == lastStatusTick.end()) return; // no bus: a VIRTUAL or unknown device
    deviceConnected.at(deviceId) = connected;
    deviceWarning.at(deviceId) = warning;
    deviceCycleTime.at(deviceId) = cycleTime;
    status->second = now;
}

} // namespace ostrel
