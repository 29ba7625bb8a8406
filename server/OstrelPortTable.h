#pragma once
// One party's view of a server's shared port table (layout: OstrelPortTableLayout.h).
//
// The server creates the table and tears it down; device and client programs and the TCP links
// attach to it by the server name. All of them exchange single-port values through it:
//   request  the requester writes the requested value and sets flag 1 (a write-only port shows
//            the value at once);
//   take     the owner moves its output ports from flag 1 to 2, remembering when; a device that
//            attaches takes again, once, the requests its device id left at flag 2 (their
//            taker, the device program before it, is gone with its times of taking);
//   publish  the owner writes what the equipment reports: a taken request completes when the
//            value matches or 1000 ms have passed; flags 0 and 4 (and 8 for a device) are
//            overwritten; flag 1 and anything else are left for the newer request.
// Block writes and block reads only mark their ports (flags 4 and 8); their values travel as bus
// messages. In simulation mode, and for VIRTUAL ports, the server applies requests itself.
//
// The table mutex is shared by every process attached to the table; it guards the set flags,
// requested and current values. Every operation below takes it itself (the mutex may be taken
// again by the thread holding it, so a caller may hold it around several operations, e.g. to
// keep its own lock order). Plain reads of current values and the device error codes go
// without it, but for the values that lie across two cache lines (see CurrentValue). A party
// may bound its waits for the mutex (SetLockWait): an operation that does not get it in time
// then does nothing, so a process that hangs while holding it cannot freeze that party. Every
// port number and device id is checked; an operation given one outside the table does nothing
// and reports false or 0.
//
// Threads: the protocol operations, reads, error codes and the event may be used from several
// threads at once. Create, Attach, TearDown and Close change the view and must not overlap any
// other call on the same object.
#include "common/JexEvent.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "server/OstrelPortTableLayout.h"
#include "server/OstrelPortTableNames.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

// Port number to value: the requests a party took, or the values it publishes.
using PortValueMap = std::map<int, int>;

// One port and its value in the flat form of the hand-over.
struct PortValue {
    int port = 0;
    int value = 0;

    bool operator==(const PortValue&) const = default;
};
// The flat form: a party that takes or publishes often keeps one list and hands it to every
// call, so that no call allocates once the list has grown (a map costs a node per port).
using PortValues = std::vector<PortValue>;

// One configured port as its descriptor tells it.
struct TablePort {
    int port = 0;
    int deviceId = 0;
    bool isInput = false;
    bool writeOnly = false;

    bool operator==(const TablePort&) const = default;
};

// Who publishes: a device also completes block reads (flag 8); the link to a master does not.
enum class PublishRule { Device, ActiveLink };

class OstrelPortTable {
public:
    static constexpr uint32_t kInfinite = platform::NamedMutex::kInfinite;
    // How long teardown waits for a party in the middle of an operation before it fills anyway.
    static constexpr uint32_t kTeardownLockWaitMs = 1000;
    // The bound of the parties that must not hang with another (the server's cycle, the links).
    static constexpr uint32_t kBoundedLockWaitMs = 1000;

    OstrelPortTable() = default;
    ~OstrelPortTable();
    OstrelPortTable(const OstrelPortTable&) = delete;
    OstrelPortTable& operator=(const OstrelPortTable&) = delete;

    // --- Server ---

    // Creates the table (or opens the one another party still holds), zero-fills it, writes the
    // descriptors of the given ports and the header, all under the table mutex. Entries with a
    // port or device id outside the table are skipped. False when the mutex or the mapping
    // cannot be made; the object then has no view.
    bool Create(const std::string& serverName, const std::vector<TablePort>& ports, bool activeMode,
                bool simulationMode);
    // Why the last Create or Attach failed when a kernel object was refused (another user's, or
    // one that grants others access, or whose guard stayed locked); empty otherwise.
    std::string FailureReason() const;
    // Creates (or opens) the port-set event; the server does so later in its start than Create.
    // False when it cannot (FailureReason tells when it was refused).
    bool CreatePortSetEvent();
    // Fills the whole table with 0xFF, then lets go of the view; the mapping lives on while other
    // parties hold it. The fill waits for the table mutex (at most kTeardownLockWaitMs), so no
    // party sees a half-filled table in the middle of an operation.
    void TearDown();

    // --- Other parties ---

    // Attaches to the table a live server (or a party still holding it) keeps: never creates it.
    // Reads the header once and keeps the configured ports: every one, or with ownerDeviceId
    // only those of that device; a device's output ports found at flag 2 are taken again by its
    // first TakeRequests. Opens the port-set event. False when the table is absent (or
    // cannot be mapped), and, for a party that is not a device, while it holds the teardown
    // fill; the caller retries later. Drops any earlier view first.
    bool Attach(const std::string& serverName, std::optional<int> ownerDeviceId = std::nullopt);

    // Lets go of the view, the event and the mutex (a torn-down table is not filled again).
    void Close();

    bool HasView() const { return base_ != nullptr; }
    // The header's mode bits as read at the attach (or as given to Create).
    bool ActiveMode() const { return activeMode_; }
    bool SimulationMode() const { return simulationMode_; }
    // The ports this party knows, in ascending order: read at the attach (or given to Create).
    const std::vector<TablePort>& Ports() const { return ports_; }
    // One of them; null for any other port.
    const TablePort* FindPort(int port) const;
    // A port as its descriptor tells it now, not as the attach found it: a server restarted with
    // another layout rebuilds the descriptors under a party that attached before. Nullopt for a
    // port not configured. One byte, read without the mutex, as a current value is.
    std::optional<TablePort> PortNow(int port) const;

    // --- Table mutex ---

    // Bounds every later wait of this object for the mutex (kInfinite by default). The first
    // wait of a run that runs out logs one line under logName (when not empty) naming the
    // process that holds the mutex and for how long; the run ends with the next lock taken.
    // Set before other threads use the object.
    void SetLockWait(uint32_t milliseconds, const std::string& logName);
    uint32_t LockWait() const { return lockWait_; }
    // A run of waits that ran out is going on.
    bool LockFailing() const { return lockFailing_.load(std::memory_order_relaxed); }

    // True when the mutex is held (also when it was taken over from a party that died); without
    // an argument the wait is LockWait(). Const: taking the mutex changes nothing the object
    // shows, and a read may take it too.
    bool Lock() const;
    bool Lock(uint32_t milliseconds) const;
    void Unlock() const;
    class ScopedLock {
    public:
        explicit ScopedLock(const OstrelPortTable& table) : table_(table), locked_(table.Lock()) {}
        ScopedLock(const OstrelPortTable& table, uint32_t milliseconds)
            : table_(table), locked_(table.Lock(milliseconds)) {}
        ~ScopedLock() {
            if (locked_) table_.Unlock();
        }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
        explicit operator bool() const { return locked_; }

    private:
        const OstrelPortTable& table_;
        bool locked_;
    };

    // --- Set requests ---

    // Requests a value for any port of the table: requested value, flag 1, and for a write-only
    // port the current value too; with signal, sets the port-set event before unlocking.
    bool Request(int port, uint16_t value, bool writeOnly, bool signal);
    // A client's request, checked against the port's descriptor as the table holds it now, not
    // as the attach found it: a server restarted with another configuration may have made the
    // port an input (flag 1 there would hold off the device's values for good) or left it out.
    // Refused (false) unless the port is configured and not an input; whether it is write-only
    // is the descriptor's word too.
    bool RequestWritable(int port, uint16_t value, bool signal);
    // Moves every known output port (not an input) from flag 1 to 2, remembers now as its time
    // of taking, and returns port -> requested value of each. The first call after a device's
    // Attach also returns the ports it found at flag 2 that are still so (the flag stays 2).
    PortValueMap TakeRequests(uint64_t now);
    // The same take into the caller's list, emptied first and filled in ascending port order.
    // Its storage is kept, and grown once to hold every known output port, so that taking
    // again and again allocates nothing (and never while the mutex is held).
    void TakeRequests(uint64_t now, PortValues& taken);
    // Publishes values read from the equipment (or received from the master) for the known
    // ports; other ports are ignored. Values are stored as their low 16 bits. A time of taking
    // later than now because the tick count wrapped is reset to 0 and the port left this once;
    // one a little later (a take after this publication read its tick) leaves the port too.
    // A device's publication, even an empty one, also gives up the requests it took on its
    // write-only ports 1000 ms after the take, with the requested value as the current one:
    // no read publishes such a port, and a request left at flag 2 would be handed to the
    // equipment again by every later program of the device.
    void Publish(const PortValueMap& values, uint64_t now, PublishRule rule);
    // The same from a flat list, applied in its order.
    void Publish(std::span<const PortValue> values, uint64_t now, PublishRule rule);
    // When this party last took a request for the port; 0 when never (or the mutex was not had).
    uint64_t TakeTime(int port);

    // --- The link to a master (ACTIVE mode) ---
    // The master sends a port's value only when it changes, and once only: a value that its
    // publication leaves to a request taken less than 1000 ms ago, and block marks on ports
    // whose values do not change, would never be met again and would stay for good.

    // A block write the link has handed to the master: its ports' marks (flag 4) date from now.
    void NoteBlockForwarded(int firstPort, int wordLength, uint64_t now);
    // Every port taken 1000 ms ago or more and still at flag 2 becomes idle with the last value
    // the master sent while the request waited or was taken (or, when none came, its current
    // value; a write-only port, which showed the request's value at once, the last value the
    // master ever sent, when it sent one); every mark of a forwarded block still there 1000 ms after it went becomes idle
    // with its current value.
    void ExpireLinkMarks(uint64_t now);
    // A device that ends gives back the requests it wrote to the equipment that no publication
    // has completed yet (port -> the value written): each of its own output ports still taken
    // with that value becomes idle (flag 0), its current value left for the next read (a
    // write-only port, which no read shows, takes the value written). Left
    // taken, the device's next program would take them again and write them a second time,
    // after the equipment may already have acted on them. A newer request, or one taken with
    // another value, is left alone.
    void ReleaseWritten(const PortValueMap& written);
    // A device done with a block request (written to its equipment, failed, refused or dropped:
    // none is tried again): the marks (flag 4) on the block's write-only ports of its own go,
    // since no read will ever publish those ports; their current values show the block already.
    // Left, they would refuse every bit set there for good.
    void ReleaseBlockWritten(int firstPort, int wordLength);
    // A block request no device got (its bus dropped it): the marks (flag 4) on every port of the
    // block go, as nothing will complete them; the values stay as they show (the write-only
    // ports the block's already, as for a block its device failed).
    void ReleaseBlockMarks(int firstPort, int wordLength);

    // Applies the requests that no device takes (simulation mode, VIRTUAL ports): for each
    // given port with flag 1 or 2 the requested value becomes the current value and the flag 0.
    // portOf turns an element of the collection into its port number (a map's key, say).
    template <class Ports, class PortOf = std::identity>
    void ApplyRequests(const Ports& ports, PortOf portOf = {}) {
        if (!base_) return;
        ScopedLock lock(*this);
        if (!lock) return;
        for (const auto& entry : ports) ApplyRequestLocked(static_cast<int>(std::invoke(portOf, entry)));
    }

    // --- Blocks ---

    // Writes a block into the table (simulation mode, VIRTUAL devices): flags 0, current values
    // from the bytes (port i from bytes 2i, low, and 2i + 1). False, with nothing written, when
    // the block does not lie inside the table or the bytes are fewer than 2 * wordLength.
    bool WriteBlock(int firstPort, int wordLength, std::span<const uint8_t> bytes);
    // Marks a block write on every port of the block (flag 4); the second form also writes the
    // bytes into the current values, of every port of the block or of its write-only ports only
    // (write-only ports show the value at once: no read of the equipment ever shows it).
    enum class Shown { EveryPort, WriteOnlyPorts };
    bool MarkBlockWrite(int firstPort, int wordLength);
    bool MarkBlockWrite(int firstPort, int wordLength, std::span<const uint8_t> currentBytes,
                        Shown shown = Shown::EveryPort);
    // A client's block write, checked against the ports as the table holds them now (a server
    // restarted with another layout rebuilds them under a party that attached before): both ends
    // configured, of one device, and no input (outside simulation mode). Marks the block and
    // shows its values on every port when its last port is write-only, else on its write-only
    // ports, as MarkBlockWrite does. The device id of the block, or nullopt with nothing marked.
    std::optional<int> MarkWritableBlock(int firstPort, int wordLength, std::span<const uint8_t> bytes);
    // Marks a block read on its first port (flag 8), only when the flag is 0. True when marked.
    bool MarkBlockRead(int port);
    // A client's block read, checked against the table as it is now (see MarkWritableBlock):
    // nullopt, with nothing marked, for a port not configured or while the table is in ACTIVE
    // mode (no device serves it there, and the mark would freeze the port's value); otherwise
    // the port's device id, the port marked as MarkBlockRead does.
    struct MarkedBlockRead {
        int deviceId;
        uint64_t tableStamp; // CreationStamp() of the table the mark was made in
    };
    std::optional<MarkedBlockRead> MarkReadableBlock(int port);
    // Completes a block read (flag 8 back to 0, the value as it is) where no device will: the
    // table holds all there is to read. Nothing for a port at another flag.
    void CompleteBlockRead(int port);
    // Whether the port carries a block write's mark (flag 4) now, read under the mutex.
    bool BlockWriteMarked(int port) const;

    // --- Reads ---

    // The current value. No lock, except for a value across two cache lines (one port in
    // every 32): that one is read under the mutex, so it is never half old and half new. Its
    // wait is bounded (by kBoundedLockWaitMs, and none while a run of waits that ran out goes
    // on); a wait that runs out reads without the mutex.
    uint16_t CurrentValue(int port) const;
    // These belong under the table mutex when the caller acts on them.
    uint16_t RequestedValue(int port) const;
    int8_t SetFlag(int port) const;
    uint8_t Descriptor(int port) const;
    // The header holds the teardown fill: the server is gone, and what the table shows is no
    // party's doing.
    bool TornDownNow() const;
    // The number the server drew when it created the table; a table rebuilt by a restarted
    // server has another. Read it with the table mutex held (Create writes it under it).
    uint64_t CreationStamp() const;
    // The current values of a block as bytes, low byte first; no lock, except for a block
    // with a value across two cache lines, copied under the mutex as CurrentValue reads one.
    // False when the block does not lie inside the table.
    bool CopyCurrentValues(int firstPort, int wordLength, std::span<uint8_t> bytes) const;

    // --- Device error codes (no lock) ---

    int32_t ErrorCode(int deviceId) const;
    void SetErrorCode(int deviceId, int32_t code);

    // --- Port-set event ---

    void SignalPortSet();
    // JexEvent's results: 0 signalled, 1 time-out, 2 no event (after 1 ms) or a failed wait.
    int WaitPortSet(uint32_t milliseconds);

    // The raw bytes of the view (kTableSize of them), null without one.
    const uint8_t* View() const { return base_; }

private:
    bool OpenMutex(const std::string& name);
    void NoteLockRanOut() const;
    // The wait of a read that takes the mutex only to keep a value whole.
    uint32_t ReadLockWait() const;
    void ReleaseView();
    void KeepPorts(std::vector<TablePort> ports);
    void ApplyRequestLocked(int port);
    // A link mark that is due: the port shows the master's withheld value, if any, and is idle.
    void ShowWithheldLocked(std::size_t index);
    // The take under the mutex: hands each port taken and its requested value to collect.
    template <class Collect> void TakeLocked(uint64_t now, Collect collect);
    // The publication of a map or a list (entries of port and value).
    template <class Values> void PublishAll(const Values& values, uint64_t now, PublishRule rule);
    void GiveUpWriteOnlyTakesLocked(uint64_t now);
    // Sets the flag of every port of the block and, when given, writes the bytes into their
    // current values.
    bool FillBlock(int firstPort, int wordLength, int8_t flag, std::optional<std::span<const uint8_t>> currentBytes,
                   Shown shown = Shown::EveryPort);

    uint16_t Load16(std::size_t offset) const;
    void Store16(std::size_t offset, uint16_t value);
    void SetFlagLocked(int port, int8_t flag);

    OstrelPortTableNames names_;
    mutable platform::NamedMutex mutex_;
    std::string mutexName_;
    platform::SharedMemory mapping_;
    platform::NamedEvent portSetEvent_;
    uint8_t* base_ = nullptr;
    bool activeMode_ = false;
    bool simulationMode_ = false;
    std::vector<TablePort> ports_;
    // How many of them are output ports: the most one take can collect.
    std::size_t outputPortCount_ = 0;
    // Index into ports_ by port number (-1 for others); empty while no port is known.
    std::vector<int32_t> indexOfPort_;
    // The time of taking of each known port, parallel to ports_; touched only under the mutex.
    std::vector<uint64_t> takeTimes_;
    // For the link: the master's last value withheld from each port while a request of this
    // server waited or was taken (kNoValue: none; gone once a value of the master is shown),
    // and when a forwarded block marked each port (kNoTime: none); parallel to ports_, touched
    // only under the mutex.
    static constexpr int32_t kNoValue = -1;
    static constexpr uint64_t kNoTime = UINT64_MAX;
    std::vector<int32_t> withheld_;
    // For the link: the last value the master sent for each port (kNoValue: none yet).
    std::vector<int32_t> fromMaster_;
    std::vector<uint64_t> blockTimes_;
    // The own output ports a device found at flag 2 when it attached, parallel to ports_; the
    // first take clears them. Touched only under the mutex.
    std::vector<uint8_t> retake_;
    bool retakePending_ = false;
    // A device's own write-only output ports, as indexes into ports_.
    std::vector<std::size_t> writeOnlyOwnPorts_;
    std::atomic<uint32_t> lockWait_{kInfinite};
    std::string lockLogName_;
    mutable std::atomic<bool> lockFailing_{false};
};

} // namespace ostrel
