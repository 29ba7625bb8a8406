#include "server/JexOstrelClientSocket.h"

#include "platform/Tick.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <memory>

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
    SendPortSetRequest(table.TakeRequests(now));
}

void JexOstrelClientSocket::SendPortSetRequest(const PortValueMap& values) {
    if (values.empty()) return;
    PostMessage(std::make_shared<const JexXmlItem>(builder_.BuildTableValues(values)), 0);
}

void JexOstrelClientSocket::HandleMessage(JexXmlItem& message) {
    if (!OstrelPortSetRequest::IsPortSetRequest(message)) return;
    const PortValueMap values = OstrelPortSetRequest::ReadTableValues(message);
    if (!values.empty()) ApplyPortValues(values);
}

void JexOstrelClientSocket::ApplyPortValues(const PortValueMap& values) {
    if (!table_.IsAttached()) return;
    // Ports the table does not know are skipped by the publication itself.
    const PortValueMap kept = filter_.Keep(values);
    if (kept.empty()) return;
    table_.Table().Publish(kept, platform::GetTickCount64Bit(), ostrel::PublishRule::ActiveLink);
}
