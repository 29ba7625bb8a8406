// The server object's 10 ms cycle: requests that no device takes, publication to the peers with
// the port traces, and the offline check of silent devices.
//
// Ticks are the platform's 32-bit tick count taken into 64 bits; differences are signed, so the
// wrap of the counter shows as a large negative difference, after which each step starts counting
// anew (a small one is a tick another thread read after this step's).
//
// The table's waits for its mutex are bounded (CreatePortTable): a step that does not get the
// mutex skips this pass, and the cycle goes on with the next one, so a process that hangs while
// holding the table stops neither the offline check nor the publication once it lets go.
#include "server/JexOstrelServer.h"

#include "platform/Tick.h"
#include "server/PortTrace.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <mutex>
#include <ranges>

namespace ostrel {

void JexOstrelServer::OnCycleTimer(JexTimer*) {
    if (!table.HasView()) return;
    ApplyUntakenRequests();
    const auto now = static_cast<int64_t>(platform::GetTickCount64Bit());
    PublishChanges(now);
    CheckOffline(now);
}

// In simulation mode every port's request, otherwise those of VIRTUAL ports, become current
// values; the wait lets a client's request (which signals the event) be applied at once. In
// ACTIVE mode the link to the master takes the VIRTUAL ports' requests, as the master takes
// their block writes: applied here first, a request would never reach the master, and mirror and
// master would differ for good.
void JexOstrelServer::ApplyUntakenRequests() {
    if (ignoreMode) {
        table.WaitPortSet(kPortSetWaitMs);
        OstrelPortTable::ScopedLock tableLock(table);
        if (!tableLock) return;
        std::lock_guard<JexCriticalSection> guard(lock);
        table.ApplyRequests(ports, [](const auto& entry) { return entry.first; });
    } else if (!virtualPorts.empty() && !activeMode) {
        table.WaitPortSet(kPortSetWaitMs);
        table.ApplyRequests(virtualPorts);
    }
}

void JexOstrelServer::PublishChanges(int64_t now) {
    const int64_t elapsed = now - lastPublishTick;
    if (elapsed < 0) {
        lastPublishTick = now;
        return;
    }
    if (elapsed < kPublishIntervalMs) return;
    lastPublishTick = now;

    PortValueMap changes;
    {
        // One lock for the whole pass: the values are written under it (also by this process's
        // routing), and a value read while a writer stores it could be torn.
        OstrelPortTable::ScopedLock tableLock(table);
        if (!tableLock) return;
        for (PublishedPort& published : lastPublished) {
            const int value = table.CurrentValue(published.port);
            if (value == published.value) continue;
            published.value = value;
            changes.emplace_hint(changes.end(), published.port, value);
        }
    }
    if (changes.empty()) return;

    for (auto& socket : serverSockets) {
        try {
            socket->BroadcastPortValues(changes);
        } catch (...) {
        }
    }
    const std::string common = PortTraceText(changes, commonTracePorts);
    if (!common.empty()) DebugCenterLog("IOTrace", common, 1);
    for (const auto& [logName, traced] : namedTracePorts) {
        const std::string text = PortTraceText(changes, traced);
        if (!logName.empty() && !text.empty()) DebugCenterLog(logName, text, 1);
    }
}

void JexOstrelServer::CheckOffline(int64_t now) {
    const int64_t elapsed = now - lastOfflineCheckTick;
    if (elapsed < 0) {
        lastOfflineCheckTick = 0;
        return;
    }
    if (elapsed <= kOfflineCheckIntervalMs) return;
    lastOfflineCheckTick = now;

    std::lock_guard<JexCriticalSection> guard(lock);
    for (auto& [deviceId, tick] : lastStatusTick) {
        const int64_t silent = now - tick;
        if (silent < 0) {
            // The tick count wrapped; otherwise the status came after this check read its tick.
            if (platform::TickWrappedSince(static_cast<uint64_t>(tick), static_cast<uint64_t>(now))) tick = 0;
        } else if (silent >= kOfflineAfterMs) {
            deviceConnected.at(deviceId) = false;
            deviceWarning.at(deviceId) = false;
            deviceCycleTime.at(deviceId) = 0;
        }
    }
}

} // namespace ostrel
