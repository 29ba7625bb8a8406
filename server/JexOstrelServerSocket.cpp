#include "server/JexOstrelServerSocket.h"

#include "server/JexOstrelPeerSocket.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelItemCodec.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

using ostrel::OstrelPortTable;
using ostrel::PortValueMap;
namespace pt = ostrel::port_table;

JexOstrelServerSocket::JexOstrelServerSocket() : bus_(std::make_unique<JexAppEventBus>()) {
    SetMaxConnections(kMaxPeers);
    // The server makes its table before its sockets: attached now, a peer that connects the
    // moment the socket opens (a mirror waiting for this server's return) gets every value,
    // not an empty set that no broadcast of changes would ever complete.
    if (table_.TryAttach()) return;
    tableTimer_ = std::make_unique<JexTimer>();
    tableTimer_->SetOnTimer([this](JexTimer* timer) { OnTableTimer(timer); });
    tableTimer_->SetInterval(kAttachIntervalMs);
    tableTimer_->SetEnabled(true);
}

JexOstrelServerSocket::~JexOstrelServerSocket() {
    // An attach in progress ends first; then every peer goes (its reader uses the table and
    // the bus), and the table and the bus go with the members.
    tableTimer_.reset();
    Close();
}

void JexOstrelServerSocket::SetPortFilter(const std::vector<int>& ports) { filter_.Add(ports); }

void JexOstrelServerSocket::ServeNoPort() { filter_.ServeNone(); }

void JexOstrelServerSocket::WriteLog(const std::string& line) { DebugCenterLog(kLogName, line, 3); }

size_t JexOstrelServerSocket::PeerCount() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return peers_.size();
}

void JexOstrelServerSocket::OnTableTimer(JexTimer* timer) {
    if (table_.TryAttach()) timer->SetEnabled(false);
}

JexCommonPeerSocket* JexOstrelServerSocket::CreatePeer(uint32_t connectionId) {
    // The peer's reader sends it every value first (TableValuesMessage): built there, a large
    // table delays neither the accept thread nor the other peers' bytes. It starts once the
    // peer is in the map, so every change after the values it reads is broadcast to it too.
    auto peer = std::make_unique<JexOstrelPeerSocket>(this, connectionId);
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        peers_[connectionId] = peer.get();
    }
    peer->Start();
    return peer.release();
}

OstrelSendQueue::Message JexOstrelServerSocket::TableValuesMessage() {
    if (filter_.ServesNone()) return nullptr;
    // Before the attach no port is known, and the message has no entry.
    if (!table_.IsAttached()) return frames_.Encode(0, [](OstrelPortSetFrame::EntryWriter&) {});
    OstrelPortTable& table = table_.Table();
    const std::vector<ostrel::TablePort>& ports = table.Ports();
    // Straight from the table into the frame; each value is one 16-bit word, read without the
    // table mutex but for the few across two cache lines (each under it for its own read).
    return frames_.Encode(ports.size(), [&](OstrelPortSetFrame::EntryWriter& put) {
        for (const ostrel::TablePort& port : ports)
            OstrelPortSetFrame::PutTableValue(put, port.port, table.CurrentValue(port.port));
    });
}

void JexOstrelServerSocket::OnPeerClosed(uint32_t connectionId) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    peers_.erase(connectionId);
}

void JexOstrelServerSocket::BroadcastPortValues(const PortValueMap& changes) {
    if (changes.empty() || filter_.ServesNone()) return;
    // One frame for every peer, encoded here straight from the changes. With a filter, a change
    // of other ports still sends a message, with no entry.
    const OstrelSendQueue::Message frame = frames_.Encode(changes.size(), [&](OstrelPortSetFrame::EntryWriter& put) {
        filter_.ForEachKept(changes, [&](int port, int value) { OstrelPortSetFrame::PutTableValue(put, port, value); });
    });
    if (!frame) return;
    const uint64_t limit = peerQueueLimit_;
    std::lock_guard<JexCriticalSection> guard(lock_);
    // Each peer's reader sends the shared bytes, so a slow connection delays neither the caller
    // nor the other peers.
    for (auto& [id, peer] : peers_) peer->PostCounted(frame, limit);
}

void JexOstrelServerSocket::HandleMessage(JexXmlItem& message) {
    if (filter_.ServesNone() || !message.ItemExists("Name")) return;
    const std::string name = ostrel::ReadTextField(message, "Name");
    if (name == ostrel::kPortSetRequest) {
        if (!OstrelPortSetRequest::IsPortSetRequest(message)) return;
        const PortValueMap values = OstrelPortSetRequest::ReadTableValues(message);
        if (!values.empty()) ApplyPortSetList(values);
    } else if (name == ostrel::kBinarySetRequest) {
        ApplyBinarySetRequest(message);
    }
}

void JexOstrelServerSocket::ApplyPortSetList(const PortValueMap& values) {
    if (!table_.IsAttached()) return;
    OstrelPortTable& table = table_.Table();
    PortValueMap kept;
    for (const auto& [port, value] : filter_.Keep(values)) {
        const ostrel::TablePort* known = table.FindPort(port);
        if (known && (!known->isInput || table.SimulationMode())) kept.emplace_hint(kept.end(), port, value);
    }
    if (kept.empty()) return;
    OstrelPortTable::ScopedLock lock(table);
    if (!lock) return;
    // As a local request, but the current value of a write-only port waits for the device,
    // and the owner takes the request when its wait ends.
    for (const auto& [port, value] : kept) table.Request(port, static_cast<uint16_t>(value), false, false);
}

void JexOstrelServerSocket::ApplyBinarySetRequest(JexXmlItem& message) {
    // A block the server's routing would refuse must leave no flag behind (no publication
    // would clear it), and a sub-server's peer may write only its own ports.
    if (!table_.IsAttached()) return;
    OstrelPortTable& table = table_.Table();
    const uint32_t deviceId = ostrel::ReadU4Field(message, "DeviceId");
    const uint32_t port = ostrel::ReadU4Field(message, "Port");
    const uint32_t wordLength = ostrel::ReadU4Field(message, "WordLength");
    if (!pt::IsValidBlock(port, wordLength)) return;
    const int first = static_cast<int>(port);
    const int count = static_cast<int>(wordLength);
    const ostrel::TablePort* firstPort = table.FindPort(first);
    const ostrel::TablePort* lastPort = table.FindPort(first + count - 1);
    if (!firstPort || !lastPort || static_cast<uint32_t>(firstPort->deviceId) != deviceId ||
        static_cast<uint32_t>(lastPort->deviceId) != deviceId)
        return;
    // Inputs are the equipment's alone, as for the peer's single sets and a local client's blocks.
    if (!table.SimulationMode() && (firstPort->isInput || lastPort->isInput)) return;
    const auto data = ostrel::ReadBytesField(message, "Data");
    if (data.size() / 2 < wordLength) return;
    if (!filter_.ContainsBlock(first, count)) return;
    const int64_t size = OstrelItemCodec::GetEncodedSize(message);
    if (size > 2 * int64_t{count} + kBlockWriteSlack) {
        LogRefusedBlockWrite("Warning! BinarySetRequest of a peer refused: " + std::to_string(size) + " bytes for " +
                             std::to_string(count) + " ports.");
        return;
    }
    // Before the ports are marked: a dropped request must leave no flag behind.
    if (!bus_->WaitForRoom(kMaxQueuedBusMessages, std::chrono::milliseconds(kBusRoomWaitMs))) {
        LogRefusedBlockWrite("Warning! BinarySetRequest of a peer dropped: the bus took none for " +
                             std::to_string(kBusRoomWaitMs) + " ms.");
        return;
    }
    // Write-only ports show the block at once, as a local writer's block does: no read of the
    // equipment ever shows their values, and the peers would never hear of them.
    const std::span<const uint8_t> values(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (!table.MarkBlockWrite(first, count, values, OstrelPortTable::Shown::WriteOnlyPorts)) return;
    bus_->SendMessage(ostrel::kOstrelChannel, ostrel::kBinarySetRequest, message);
    refusingBlockWrites_ = false;
}

void JexOstrelServerSocket::LogRefusedBlockWrite(const std::string& line) {
    if (!refusingBlockWrites_.exchange(true)) WriteLog(line);
}
