#include "server/JexOstrelClientSocket.h"

#include "platform/Tick.h"
#include "server/OstrelPortTableLayout.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <memory>
#include <string>

using ostrel::PortValueMap;

JexOstrelClientSocket::JexOstrelClientSocket() {
    // The server makes its table before its links: attached now, the link applies the full set
    // the master sends as soon as it is connected (received before the attach, it would be
    // dropped, and unchanged values would never come again).
    const bool attached = table_.TryAttach();
    lastScanTick_ = platform::GetTickCount64Bit();
    tableTimer_ = std::make_unique<JexTimer>();
    tableTimer_->SetOnTimer([this](JexTimer* timer) { OnTableTimer(timer); });
    tableTimer_->SetInterval(attached ? kScanIntervalMs : kAttachIntervalMs);
    tableTimer_->SetEnabled(true);
    Start();
}

JexOstrelClientSocket::~JexOstrelClientSocket() {
    Shutdown();
    // Waits for a scan in progress; the table is let go of afterwards, with the members.
    tableTimer_.reset();
}

void JexOstrelClientSocket::WriteLog(const std::string& line) { DebugCenterLog(kLogName, line, 3); }

void JexOstrelClientSocket::SetPortFilter(const std::vector<int>& ports) { filter_.Add(ports); }

void JexOstrelClientSocket::OnTableTimer(JexTimer* timer) {
    if (table_.IsAttached()) {
        Scan(timer);
        return;
    }
    if (!table_.TryAttach()) return;
    lastScanTick_ = platform::GetTickCount64Bit();
    timer->SetInterval(kScanIntervalMs);
}

void JexOstrelClientSocket::Scan(JexTimer* timer) {
    ostrel::OstrelPortTable& table = table_.Table();
    // In simulation mode the server applies every request itself.
    if (table.SimulationMode()) {
        timer->SetEnabled(false);
        return;
    }
    table.WaitPortSet(kPortSetWaitMs);
    const uint64_t now = platform::GetTickCount64Bit();
    const int64_t sinceLastScan = static_cast<int64_t>(now) - static_cast<int64_t>(lastScanTick_);
    if (sinceLastScan < 0) {
        // The tick count wrapped: the next pass scans.
        lastScanTick_ = 0;
        return;
    }
    if (sinceLastScan < kScanPeriodMs) return;
    lastScanTick_ = now;
    table.ExpireLinkMarks(now);
    SendPortSetRequest(table.TakeRequests(now));
}

void JexOstrelClientSocket::PostBlockWrite(const JexXmlItem& message, int firstPort, int wordLength) {
    if (table_.IsAttached()) table_.Table().NoteBlockForwarded(firstPort, wordLength, platform::GetTickCount64Bit());
    PostMessage(message);
    KeepQueueWithinLimit();
}

void JexOstrelClientSocket::SendPortSetRequest(const PortValueMap& values) {
    if (values.empty()) return;
    PostMessage(frames_.EncodeTableValues(values));
    KeepQueueWithinLimit();
}

void JexOstrelClientSocket::KeepQueueWithinLimit() {
    const uint64_t waiting = QueuedBytes();
    if (waiting <= queueLimit_) return;
    // Kept, the frames would hold memory without end while the master reads on slowly. The new
    // connection brings every value of the master, and the marks of dropped block writes go
    // when they are 1000 ms old.
    DiscardQueuedMessages();
    WriteLog("Warning! The master reads too slowly: " + std::to_string(waiting) +
             " bytes waited to be sent to it; they are dropped and the connection is made again.");
    Disconnect();
}

void JexOstrelClientSocket::HandleMessage(JexXmlItem& message) {
    if (!OstrelPortSetRequest::IsPortSetRequest(message)) return;
    const PortValueMap values = OstrelPortSetRequest::ReadTableValues(message);
    if (!values.empty()) ApplyPortValues(values);
}

bool JexOstrelClientSocket::HandleFramePayload(const uint8_t* payload, int32_t size) {
    // The same values the item tree would give: a later entry for a port replaces an earlier
    // one, ports outside the table are left out, each value is its low 16 bits.
    PortValueMap values;
    const bool read = frames_.Read(payload, static_cast<size_t>(size), [&](uint32_t port, uint32_t value) {
        if (!ostrel::port_table::IsValidPort(port)) return;
        const int key = static_cast<int>(port);
        const int word = static_cast<int>(value & 0xFFFFu);
        if (values.empty() || values.rbegin()->first < key)
            values.emplace_hint(values.end(), key, word);
        else
            values[key] = word;
    });
    if (!read) return false;
    if (!values.empty()) ApplyPortValues(values);
    return true;
}

void JexOstrelClientSocket::ApplyPortValues(const PortValueMap& values) {
    if (!table_.IsAttached() || filter_.ServesNone()) return;
    // Ports the table does not know are skipped by the publication itself; without a filter the
    // values go as they are.
    const uint64_t now = platform::GetTickCount64Bit();
    if (filter_.Empty()) {
        table_.Table().Publish(values, now, ostrel::PublishRule::ActiveLink);
        return;
    }
    const PortValueMap kept = filter_.Keep(values);
    if (kept.empty()) return;
    table_.Table().Publish(kept, now, ostrel::PublishRule::ActiveLink);
}
