#pragma once
// The link of a server in ACTIVE mode to its master server: a TCP client connection that
//   - forwards the local set requests of output ports to the master as "PortSetRequest";
//   - forwards the block requests the server hands it (PostMessage);
//   - applies the port values the master sends to the local port table.
//
// Its table timer attaches to the local table by the server name, every 300 ms until the server
// has made it, and then scans every 5 ms: it waits at most 300 ms for the port-set event and, at
// most once per 100 ms, moves the requests of the output ports from flag 1 to 2 and sends them
// in one message. A table that showed simulation mode is not scanned.
//
// The master's values are published by the link's rule: a request the link forwarded completes
// with the master's echo of its value, or with whatever the master sends once it is 1000 ms old;
// flags 0 and 4 take the value; a request not forwarded yet (flag 1) and any other flag are left
// alone. The master sends a value only when it changes, so each scan also completes what is
// 1000 ms old and still waits: a forwarded request with the master's last value (or the port's
// own when none came; a write-only port, which shows a request's value at once, the last value
// the master ever sent it), the marks of a forwarded block with the ports' values
// (OstrelPortTable::ExpireLinkMarks). Input ports take the master's values too: a server in
// ACTIVE mode runs no devices, so the master is where its inputs come from. Values for ports that are not configured here or lie
// outside the filter are ignored, as is everything received before the table is attached.
//
// Connecting again after a lost connection is the base's; the master sends every configured
// value on each new connection, and a request whose answer was lost takes that value once it is
// 1000 ms old. The port-set event is never signalled by the link. A master that reads more
// slowly than this server writes is given up the same way once the frames waiting for it pass
// kQueueLimit bytes: they are dropped, with a warning, and the connection is made again.
//
// Its warnings, and those of its connection, go to the server's log.
//
// Threads: the reader thread (receives, applies, sends), the table timer's thread (attach, scan)
// and the server's threads (PostMessage). Scanning and applying each take the table mutex
// alone; the filter's lock is never held with it.
#include "common/JexTimer.h"
#include "server/OstrelFramedSocket.h"
#include "server/OstrelLinkTable.h"
#include "server/OstrelPortFilter.h"
#include "server/OstrelPortSetFrame.h"
#include "server/OstrelPortSetRequest.h"
#include "server/OstrelServerLinks.h"
#include "transport/JexCommonSingleSocket.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class JexOstrelClientSocket : public OstrelFramedSocket<JexCommonSingleSocket>, public ostrel::OstrelMasterLink {
public:
    static constexpr int kAttachIntervalMs = 300;
    static constexpr int kScanIntervalMs = 5;
    static constexpr uint32_t kPortSetWaitMs = 300;
    // At most one scan in this period.
    static constexpr int64_t kScanPeriodMs = 100;
    // Where its warnings go: the server's log.
    static constexpr char kLogName[] = "IOServerLog";
    // The most encoded bytes that may wait for the master, as a master allows a mirror.
    static constexpr uint64_t kQueueLimit = 64ull * 1024 * 1024;

    JexOstrelClientSocket();
    ~JexOstrelClientSocket() override;

    // Adds the ports whose values the link takes from the master; empty takes every port.
    void SetPortFilter(const std::vector<int>& ports);
    // Queues a copy of a block request for the master; any thread, returns at once.
    using OstrelFramedSocket::PostMessage;
    // The same for a block write, whose marks then wait at most 1000 ms for the master's values.
    void PostBlockWrite(const JexXmlItem& message, int firstPort, int wordLength) override;
    // True once the local table is attached.
    bool IsAttached() const { return table_.IsAttached(); }
    // How many encoded bytes may wait for the master before the connection is made again.
    void SetQueueLimit(uint64_t bytes) { queueLimit_ = bytes; }

    // Warnings (the master cannot be reached, a frame stalls) go to the server's log; trace
    // lines (which only the collections carry) are discarded.
    void WriteLog(const std::string& line) override;
    void WriteLogLines(const std::vector<std::string>&) override {}
    void WriteLogList(const std::list<std::string>&) override {}

protected:
    void HandleMessage(JexXmlItem& message) override;
    // A "PortSetRequest" in the layout this system sends is applied straight from its bytes.
    bool HandleFramePayload(const uint8_t* payload, int32_t size) override;

private:
    void OnTableTimer(JexTimer* timer);
    void Scan(JexTimer* timer);
    void SendPortSetRequest(const ostrel::PortValueMap& values);
    // After a post: gives the connection up when what waits for the master passes the limit.
    void KeepQueueWithinLimit();
    void ApplyPortValues(const ostrel::PortValueMap& values);

    OstrelLinkTable table_;
    OstrelPortFilter filter_;
    const OstrelPortSetFrame frames_;
    uint64_t lastScanTick_ = 0; // the timer's thread only
    std::atomic<uint64_t> queueLimit_{kQueueLimit};
    std::unique_ptr<JexTimer> tableTimer_;
};
