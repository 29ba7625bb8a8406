#include "server/OstrelPortTable.h"

#include "platform/SecurityAttributes.h"
#include "platform/Tick.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

namespace ostrel {

using namespace port_table;

namespace {

// Every party makes the table's objects accessible to the others.
constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

// The table's values are little-endian; memcpy keeps them so on this (little-endian) machine.
static_assert(std::endian::native == std::endian::little);

uint16_t LoadU16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void StoreU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }

// The monotonic clock's nanoseconds: the table does not outlive the machine's boot, and the
// clock only grows meanwhile, so no two creations share one (a count would start again with a
// server that was killed).
uint64_t NewCreationStamp() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

TablePort PortOfDescriptor(int port, uint8_t descriptor) {
    return {port, descriptor & kDescriptorDeviceIdMask, (descriptor & kDescriptorInput) != 0,
            (descriptor & kDescriptorWriteOnly) != 0};
}

} // namespace

OstrelPortTable::~OstrelPortTable() { Close(); }

// --- Server ---

bool OstrelPortTable::Create(const std::string& serverName, const std::vector<TablePort>& ports,
                             bool activeMode, bool simulationMode) {
    ReleaseView();
    names_ = OstrelPortTableNames::For(serverName);
    if (!OpenMutex(names_.mutex)) return false;
    // Held from before the mapping exists until the header is written, so an attaching party
    // never sees a half-built table.
    ScopedLock lock(*this);
    if (!lock || !mapping_.Create(names_.mapping, kTableSize, &kEveryone)) {
        mapping_.Close();
        return false;
    }
    base_ = static_cast<uint8_t*>(mapping_.Data());
    // Also a block another party still held: a restarted server rebuilds it in place.
    std::memset(base_, 0, kTableSize);
    const uint64_t stamp = NewCreationStamp();
    std::memcpy(base_ + kCreationStampOffset, &stamp, sizeof stamp);
    std::vector<TablePort> kept;
    for (const TablePort& p : ports) {
        if (!IsValidPort(p.port) || !IsValidDeviceId(p.deviceId)) continue;
        TablePort entry = p;
        entry.isInput = p.isInput && !simulationMode;
        base_[DescriptorOffset(p.port)] = MakeDescriptor(p.deviceId, entry.isInput, p.writeOnly, simulationMode);
        kept.push_back(entry);
    }
    base_[kHeaderOffset] = MakeHeader(activeMode, simulationMode);
    activeMode_ = activeMode;
    simulationMode_ = simulationMode;
    KeepPorts(std::move(kept));
    return true;
}

bool OstrelPortTable::CreatePortSetEvent() {
    if (names_.event.empty()) return false;
    return portSetEvent_.Create(names_.event, false, false, &kEveryone);
}

std::string OstrelPortTable::FailureReason() const {
    for (const std::string* reason : {&mutex_.FailureReason(), &mapping_.FailureReason(), &portSetEvent_.FailureReason()})
        if (!reason->empty()) return *reason;
    return std::string();
}

void OstrelPortTable::TearDown() {
    if (!base_) return;
    {
        ScopedLock lock(*this, kTeardownLockWaitMs);
        std::memset(base_, 0xFF, kTableSize);
    }
    ReleaseView();
}

// --- Other parties ---

bool OstrelPortTable::Attach(const std::string& serverName, std::optional<int> ownerDeviceId) {
    ReleaseView();
    names_ = OstrelPortTableNames::For(serverName);
    if (!OpenMutex(names_.mutex)) return false;
    ScopedLock lock(*this);
    if (!lock) return false;
    // Open-only: a table that no live party holds is absent, and an attaching party never
    // creates one.
    if (!mapping_.Open(names_.mapping, kTableSize, platform::SharedMemory::Access::ReadWrite)) return false;
    base_ = static_cast<uint8_t*>(mapping_.Data());
    // The header and the descriptors are read this once; the party keeps what it found even
    // when a restarted server rebuilds the table.
    const uint8_t header = base_[kHeaderOffset];
    // A client or a link that took the filled table for a live one would keep its 0xFF
    // descriptors (every port configured, write-only) after the server rebuilt the table, and
    // write straight into other devices' inputs: for them the table is absent until rebuilt. A
    // device reads both mode bits set and stays idle.
    if (!ownerDeviceId && IsTeardownHeader(header)) {
        ReleaseView();
        return false;
    }
    activeMode_ = (header & kHeaderActiveMode) != 0;
    simulationMode_ = (header & kHeaderSimulationMode) != 0;
    std::vector<TablePort> found;
    for (int port = 0; port < kPortCount; ++port) {
        const uint8_t descriptor = base_[DescriptorOffset(port)];
        if ((descriptor & kDescriptorConfigured) == 0) continue;
        const TablePort entry = PortOfDescriptor(port, descriptor);
        if (ownerDeviceId && *ownerDeviceId != entry.deviceId) continue;
        found.push_back(entry);
    }
    KeepPorts(std::move(found));
    if (ownerDeviceId) {
        // Requests the device program before this one took and never completed: it is gone,
        // and only one program runs per device id, so this one hands them to the equipment.
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            if (!ports_[i].isInput && ports_[i].writeOnly) writeOnlyOwnPorts_.push_back(i);
            if (ports_[i].isInput || SetFlag(ports_[i].port) != kFlagTaken) continue;
            retake_[i] = 1;
            retakePending_ = true;
        }
    }
    // A party that cannot wait on the event would poll the table without pause: no attach.
    if (!CreatePortSetEvent()) {
        ReleaseView();
        return false;
    }
    return true;
}

void OstrelPortTable::Close() {
    ReleaseView();
    portSetEvent_.Close();
    mutex_.Close();
    mutexName_.clear();
    names_ = {};
}

const TablePort* OstrelPortTable::FindPort(int port) const {
    if (!IsValidPort(port) || indexOfPort_.empty()) return nullptr;
    const int32_t index = indexOfPort_[static_cast<std::size_t>(port)];
    return index < 0 ? nullptr : &ports_[static_cast<std::size_t>(index)];
}

std::optional<TablePort> OstrelPortTable::PortNow(int port) const {
    const uint8_t descriptor = Descriptor(port);
    if ((descriptor & kDescriptorConfigured) == 0) return std::nullopt;
    return PortOfDescriptor(port, descriptor);
}

bool OstrelPortTable::TornDownNow() const { return base_ && IsTeardownHeader(base_[kHeaderOffset]); }

uint64_t OstrelPortTable::CreationStamp() const {
    uint64_t stamp = 0;
    if (base_) std::memcpy(&stamp, base_ + kCreationStampOffset, sizeof stamp);
    return stamp;
}

// --- Table mutex ---

void OstrelPortTable::SetLockWait(uint32_t milliseconds, const std::string& logName) {
    lockWait_ = milliseconds;
    lockLogName_ = logName;
}

bool OstrelPortTable::Lock() const { return Lock(lockWait_); }

bool OstrelPortTable::Lock(uint32_t milliseconds) const {
    const auto result = mutex_.Lock(milliseconds);
    if (result == platform::NamedMutex::LockResult::Taken || result == platform::NamedMutex::LockResult::Abandoned) {
        if (lockFailing_.load(std::memory_order_relaxed)) lockFailing_.store(false, std::memory_order_relaxed);
        return true;
    }
    // A try without waiting fails whenever another party is at work: no run of failures.
    if (result == platform::NamedMutex::LockResult::TimedOut && milliseconds != 0) NoteLockRanOut();
    return false;
}

void OstrelPortTable::NoteLockRanOut() const {
    if (lockFailing_.exchange(true)) return;
    if (lockLogName_.empty()) return;
    const platform::NamedMutex::Holder holder = mutex_.CurrentHolder();
    const std::string who = holder.pid != 0 ? "process " + std::to_string(holder.pid) + " for " +
                                                  std::to_string(holder.heldForMs) + " ms"
                                            : "another process";
    DebugCenterLog(lockLogName_, "Warning! Port table locked by " + who + "; not waiting any longer.", 3);
}

void OstrelPortTable::Unlock() const { mutex_.Unlock(); }

uint32_t OstrelPortTable::ReadLockWait() const {
    // A read must not hang behind a holder that hangs; once a wait has run out, the reads that
    // follow try without waiting until the mutex is taken again.
    return LockFailing() ? 0 : std::min(lockWait_.load(), kBoundedLockWaitMs);
}

// --- Set requests ---

bool OstrelPortTable::Request(int port, uint16_t value, bool writeOnly, bool signal) {
    if (!base_ || !IsValidPort(port)) return false;
    ScopedLock lock(*this);
    if (!lock) return false;
    Store16(RequestedValueOffset(port), value);
    SetFlagLocked(port, kFlagRequested);
    if (writeOnly) Store16(CurrentValueOffset(port), value);
    if (signal) portSetEvent_.Set();
    return true;
}

bool OstrelPortTable::RequestWritable(int port, uint16_t value, bool signal) {
    if (!base_ || !IsValidPort(port)) return false;
    ScopedLock lock(*this);
    if (!lock) return false;
    const uint8_t descriptor = Descriptor(port);
    if ((descriptor & kDescriptorConfigured) == 0 || (descriptor & kDescriptorInput) != 0) return false;
    return Request(port, value, (descriptor & kDescriptorWriteOnly) != 0, signal);
}

PortValueMap OstrelPortTable::TakeRequests(uint64_t now) {
    PortValueMap taken;
    TakeLocked(now, [&taken](int port, uint16_t value) { taken.emplace_hint(taken.end(), port, value); });
    return taken;
}

void OstrelPortTable::TakeRequests(uint64_t now, PortValues& taken) {
    taken.clear();
    taken.reserve(outputPortCount_);
    TakeLocked(now, [&taken](int port, uint16_t value) { taken.push_back({port, value}); });
}

// The loops of the take and the publication work on pointers loaded once: a store into the
// view (bytes) may alias any member as far as the compiler knows, and would make it load every
// member again for each port.

template <class Collect> void OstrelPortTable::TakeLocked(uint64_t now, Collect collect) {
    if (!base_) return;
    ScopedLock lock(*this);
    if (!lock) return;
    uint8_t* const base = base_;
    const TablePort* const ports = ports_.data();
    const std::size_t count = ports_.size();
    uint64_t* const takeTimes = takeTimes_.data();
    const uint8_t* const retake = retakePending_ ? retake_.data() : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (ports[i].isInput) continue;
        const int port = ports[i].port;
        const auto flag = static_cast<int8_t>(base[SetFlagOffset(port)]);
        // A request left at flag 2 is taken again only when it is still there: a client may
        // have asked anew meanwhile (flag 1), or a restarted server zero-filled the table.
        const bool retaken = retake && retake[i] && flag == kFlagTaken;
        if (flag != kFlagRequested && !retaken) continue;
        base[SetFlagOffset(port)] = static_cast<uint8_t>(kFlagTaken);
        takeTimes[i] = now;
        collect(port, LoadU16(base + RequestedValueOffset(port)));
    }
    if (retakePending_) {
        std::fill(retake_.begin(), retake_.end(), 0);
        retakePending_ = false;
    }
}

void OstrelPortTable::Publish(const PortValueMap& values, uint64_t now, PublishRule rule) {
    PublishAll(values, now, rule);
}

void OstrelPortTable::Publish(std::span<const PortValue> values, uint64_t now, PublishRule rule) {
    PublishAll(values, now, rule);
}

template <class Values> void OstrelPortTable::PublishAll(const Values& values, uint64_t now, PublishRule rule) {
    const bool giveUpWriteOnly = rule == PublishRule::Device && !writeOnlyOwnPorts_.empty();
    if (!base_ || (values.empty() && !giveUpWriteOnly)) return;
    ScopedLock lock(*this);
    if (!lock || indexOfPort_.empty()) return;
    uint8_t* const base = base_;
    const int32_t* const indexOfPort = indexOfPort_.data();
    uint64_t* const takeTimes = takeTimes_.data();
    int32_t* const withheld = withheld_.data();
    int32_t* const fromMaster = fromMaster_.data();
    for (const auto& [port, value] : values) {
        if (!IsValidPort(port)) continue;
        const int32_t index = indexOfPort[port];
        if (index < 0) continue; // not a port this party knows
        const auto v = static_cast<uint16_t>(value);
        if (rule == PublishRule::ActiveLink) fromMaster[index] = v;
        bool accept = false;
        switch (static_cast<int8_t>(base[SetFlagOffset(port)])) {
        case kFlagTaken: {
            if (LoadU16(base + RequestedValueOffset(port)) == v) {
                accept = true;
                break;
            }
            // Left by the predecessor and not taken by this party yet: its first take hands it
            // to the equipment, so no value read before that completes it.
            if (retakePending_ && retake_[static_cast<std::size_t>(index)]) break;
            uint64_t& taken = takeTimes[index];
            const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(taken);
            if (elapsed < 0) {
                // The tick count wrapped: the next publication completes the request. Otherwise
                // the take came after this publication read its tick, and no time has passed.
                if (platform::TickWrappedSince(taken, now)) taken = 0;
            } else {
                accept = elapsed >= kTakenRequestTimeoutMs;
            }
            // The master will not send it again: ExpireLinkMarks applies it when due.
            if (!accept && rule == PublishRule::ActiveLink) withheld[index] = v;
            break;
        }
        case kFlagRequested:
            // The master will not send it again, and the request may change nothing there (the
            // same value set at both ends): kept for ExpireLinkMarks, as for a taken request.
            if (rule == PublishRule::ActiveLink) withheld[index] = v;
            break;
        case kFlagIdle:
        case kFlagBlockWrite: accept = true; break;
        case kFlagBlockRead: accept = rule == PublishRule::Device; break;
        default: break; // a torn-down table
        }
        if (accept) {
            StoreU16(base + CurrentValueOffset(port), v);
            base[SetFlagOffset(port)] = static_cast<uint8_t>(kFlagIdle);
            withheld[index] = kNoValue;
        }
    }
    if (giveUpWriteOnly) GiveUpWriteOnlyTakesLocked(now);
}

void OstrelPortTable::GiveUpWriteOnlyTakesLocked(uint64_t now) {
    for (const std::size_t i : writeOnlyOwnPorts_) {
        if (retakePending_ && retake_[i]) continue; // left by the predecessor, not taken yet
        const int port = ports_[i].port;
        if (SetFlag(port) != kFlagTaken) continue;
        const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(takeTimes_[i]);
        if (elapsed < 0) {
            if (platform::TickWrappedSince(takeTimes_[i], now)) takeTimes_[i] = 0; // as for a published port
        } else if (elapsed >= kTakenRequestTimeoutMs) {
            ApplyRequestLocked(port);
        }
    }
}

uint64_t OstrelPortTable::TakeTime(int port) {
    const TablePort* known = FindPort(port);
    if (!known) return 0;
    ScopedLock lock(*this);
    if (!lock) return 0;
    return takeTimes_[static_cast<std::size_t>(known - ports_.data())];
}

void OstrelPortTable::ReleaseBlockWritten(int firstPort, int wordLength) {
    if (!base_ || !IsValidBlock(firstPort, wordLength)) return;
    ScopedLock lock(*this);
    if (!lock) return;
    for (int port = firstPort; port < firstPort + wordLength; ++port) {
        const TablePort* known = FindPort(port);
        if (known && !known->isInput && known->writeOnly && SetFlag(port) == kFlagBlockWrite) SetFlagLocked(port, kFlagIdle);
    }
}

void OstrelPortTable::ReleaseBlockMarks(int firstPort, int wordLength) {
    if (!base_ || !IsValidBlock(firstPort, wordLength)) return;
    ScopedLock lock(*this);
    if (!lock) return;
    for (int port = firstPort; port < firstPort + wordLength; ++port)
        if (SetFlag(port) == kFlagBlockWrite) SetFlagLocked(port, kFlagIdle);
}

void OstrelPortTable::NoteBlockForwarded(int firstPort, int wordLength, uint64_t now) {
    if (!base_ || !IsValidBlock(firstPort, wordLength)) return;
    ScopedLock lock(*this);
    if (!lock) return;
    for (int port = firstPort; port < firstPort + wordLength; ++port)
        if (const TablePort* known = FindPort(port)) blockTimes_[static_cast<std::size_t>(known - ports_.data())] = now;
}

void OstrelPortTable::ExpireLinkMarks(uint64_t now) {
    if (!base_) return;
    ScopedLock lock(*this);
    if (!lock) return;
    // A time later than now starts again from 0 when the tick count wrapped, as in a
    // publication; otherwise it was noted after now was read, and is not due.
    const auto due = [now](uint64_t& since) {
        if (since > now) {
            if (!platform::TickWrappedSince(since, now)) return false;
            since = 0;
        }
        return static_cast<int64_t>(now - since) >= kTakenRequestTimeoutMs;
    };
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const int port = ports_[i].port;
        const int8_t flag = SetFlag(port);
        if (flag == kFlagTaken && !ports_[i].isInput && due(takeTimes_[i])) {
            // A write-only port showed the request's value at once. With no value from the
            // master since, the request did not get there or changed nothing there: the port
            // shows the master's again rather than a value the equipment never got, which no
            // later change would correct where nothing changes at the master.
            if (ports_[i].writeOnly && withheld_[i] == kNoValue && fromMaster_[i] != kNoValue)
                withheld_[i] = fromMaster_[i];
            ShowWithheldLocked(i);
        }
        if (blockTimes_[i] == kNoTime) continue;
        if (flag != kFlagBlockWrite)
            blockTimes_[i] = kNoTime;
        else if (due(blockTimes_[i])) {
            // A block over a request whose master value was withheld: the master's change came
            // before the block, so only this shows it (a newer one would have cleared it).
            blockTimes_[i] = kNoTime;
            ShowWithheldLocked(i);
        }
    }
}

void OstrelPortTable::ShowWithheldLocked(std::size_t index) {
    const int port = ports_[index].port;
    if (withheld_[index] != kNoValue) Store16(CurrentValueOffset(port), static_cast<uint16_t>(withheld_[index]));
    withheld_[index] = kNoValue;
    SetFlagLocked(port, kFlagIdle);
}

void OstrelPortTable::ReleaseWritten(const PortValueMap& written) {
    if (!base_ || written.empty()) return;
    ScopedLock lock(*this);
    if (!lock) return;
    for (const auto& [port, value] : written) {
        const TablePort* known = FindPort(port);
        if (!known || known->isInput) continue;
        if (SetFlag(port) != kFlagTaken || RequestedValue(port) != static_cast<uint16_t>(value)) continue;
        // No read ever shows a write-only port: it shows what was written, as when the device
        // gives such a request up after its time.
        if (known->writeOnly)
            ApplyRequestLocked(port);
        else
            SetFlagLocked(port, kFlagIdle);
    }
}

void OstrelPortTable::ApplyRequestLocked(int port) {
    if (!IsValidPort(port)) return;
    const int8_t flag = SetFlag(port);
    if (flag != kFlagRequested && flag != kFlagTaken) return;
    Store16(CurrentValueOffset(port), Load16(RequestedValueOffset(port)));
    SetFlagLocked(port, kFlagIdle);
}

// --- Blocks ---

bool OstrelPortTable::WriteBlock(int firstPort, int wordLength, std::span<const uint8_t> bytes) {
    return FillBlock(firstPort, wordLength, kFlagIdle, bytes);
}

bool OstrelPortTable::MarkBlockWrite(int firstPort, int wordLength) {
    return FillBlock(firstPort, wordLength, kFlagBlockWrite, std::nullopt);
}

bool OstrelPortTable::MarkBlockWrite(int firstPort, int wordLength, std::span<const uint8_t> currentBytes, Shown shown) {
    return FillBlock(firstPort, wordLength, kFlagBlockWrite, currentBytes, shown);
}

bool OstrelPortTable::FillBlock(int firstPort, int wordLength, int8_t flag,
                                std::optional<std::span<const uint8_t>> currentBytes, Shown shown) {
    if (!base_ || !IsValidBlock(firstPort, wordLength)) return false;
    const auto ports = static_cast<std::size_t>(wordLength);
    if (currentBytes && currentBytes->size() / 2 < ports) return false;
    ScopedLock lock(*this);
    if (!lock) return false;
    std::memset(base_ + SetFlagOffset(firstPort), static_cast<uint8_t>(flag), ports);
    if (!currentBytes) return true;
    if (shown == Shown::EveryPort) {
        std::memcpy(base_ + CurrentValueOffset(firstPort), currentBytes->data(), 2 * ports);
        return true;
    }
    for (std::size_t i = 0; i < ports; ++i) {
        const int port = firstPort + static_cast<int>(i);
        const TablePort* known = FindPort(port);
        if (!known || !known->writeOnly) continue;
        const uint8_t* bytes = currentBytes->data() + 2 * i;
        Store16(CurrentValueOffset(port), static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    }
    return true;
}

bool OstrelPortTable::MarkBlockRead(int port) {
    if (!base_ || !IsValidPort(port)) return false;
    ScopedLock lock(*this);
    if (!lock || SetFlag(port) != kFlagIdle) return false;
    SetFlagLocked(port, kFlagBlockRead);
    return true;
}

std::optional<OstrelPortTable::MarkedBlockRead> OstrelPortTable::MarkReadableBlock(int port) {
    if (!base_ || !IsValidPort(port)) return std::nullopt;
    ScopedLock lock(*this);
    if (!lock) return std::nullopt;
    const uint8_t descriptor = Descriptor(port);
    if ((base_[kHeaderOffset] & kHeaderActiveMode) != 0 || (descriptor & kDescriptorConfigured) == 0)
        return std::nullopt;
    if (SetFlag(port) == kFlagIdle) SetFlagLocked(port, kFlagBlockRead);
    return MarkedBlockRead{descriptor & kDescriptorDeviceIdMask, CreationStamp()};
}

std::optional<int> OstrelPortTable::MarkWritableBlock(int firstPort, int wordLength, std::span<const uint8_t> bytes) {
    if (!base_ || !IsValidBlock(firstPort, wordLength) || bytes.size() / 2 < static_cast<std::size_t>(wordLength))
        return std::nullopt;
    ScopedLock lock(*this);
    if (!lock) return std::nullopt;
    const uint8_t first = Descriptor(firstPort);
    const uint8_t last = Descriptor(firstPort + wordLength - 1);
    const auto writable = [](uint8_t descriptor) {
        return (descriptor & kDescriptorConfigured) != 0 && (descriptor & kDescriptorInput) == 0;
    };
    if (!writable(first) || !writable(last) ||
        (first & kDescriptorDeviceIdMask) != (last & kDescriptorDeviceIdMask))
        return std::nullopt;
    std::memset(base_ + SetFlagOffset(firstPort), static_cast<uint8_t>(kFlagBlockWrite), static_cast<std::size_t>(wordLength));
    const bool everyPort = (last & kDescriptorWriteOnly) != 0;
    for (int i = 0; i < wordLength; ++i) {
        const int port = firstPort + i;
        if (!everyPort && (Descriptor(port) & kDescriptorWriteOnly) == 0) continue;
        const uint8_t* value = bytes.data() + 2 * i;
        Store16(CurrentValueOffset(port), static_cast<uint16_t>(value[0] | value[1] << 8));
    }
    return first & kDescriptorDeviceIdMask;
}

void OstrelPortTable::CompleteBlockRead(int port) {
    if (!base_ || !IsValidPort(port)) return;
    ScopedLock lock(*this);
    if (lock && SetFlag(port) == kFlagBlockRead) SetFlagLocked(port, kFlagIdle);
}

// --- Reads ---

uint16_t OstrelPortTable::CurrentValue(int port) const {
    if (!base_ || !IsValidPort(port)) return 0;
    if (!CurrentValuesStraddleCacheLine(port, 1)) return Load16(CurrentValueOffset(port));
    ScopedLock lock(*this, ReadLockWait());
    return Load16(CurrentValueOffset(port));
}

uint16_t OstrelPortTable::RequestedValue(int port) const {
    return base_ && IsValidPort(port) ? Load16(RequestedValueOffset(port)) : 0;
}

bool OstrelPortTable::BlockWriteMarked(int port) const {
    ScopedLock lock(*this);
    return lock && SetFlag(port) == kFlagBlockWrite;
}

int8_t OstrelPortTable::SetFlag(int port) const {
    return base_ && IsValidPort(port) ? static_cast<int8_t>(base_[SetFlagOffset(port)]) : kFlagIdle;
}

uint8_t OstrelPortTable::Descriptor(int port) const {
    return base_ && IsValidPort(port) ? base_[DescriptorOffset(port)] : 0;
}

bool OstrelPortTable::CopyCurrentValues(int firstPort, int wordLength, std::span<uint8_t> bytes) const {
    if (!base_ || !IsValidBlock(firstPort, wordLength) || bytes.size() / 2 < static_cast<std::size_t>(wordLength))
        return false;
    std::optional<ScopedLock> lock;
    if (CurrentValuesStraddleCacheLine(firstPort, wordLength)) lock.emplace(*this, ReadLockWait());
    std::memcpy(bytes.data(), base_ + CurrentValueOffset(firstPort), 2 * static_cast<std::size_t>(wordLength));
    return true;
}

// --- Device error codes ---

int32_t OstrelPortTable::ErrorCode(int deviceId) const {
    int32_t code = 0;
    if (base_ && IsValidDeviceId(deviceId)) std::memcpy(&code, base_ + ErrorCodeOffset(deviceId), sizeof code);
    return code;
}

void OstrelPortTable::SetErrorCode(int deviceId, int32_t code) {
    if (base_ && IsValidDeviceId(deviceId)) std::memcpy(base_ + ErrorCodeOffset(deviceId), &code, sizeof code);
}

// --- Port-set event ---

void OstrelPortTable::SignalPortSet() { portSetEvent_.Set(); }

int OstrelPortTable::WaitPortSet(uint32_t milliseconds) {
    if (!portSetEvent_.IsValid()) {
        // No event: a little sleep keeps a loop around the wait from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return JexEvent::kFailed;
    }
    switch (portSetEvent_.Wait(milliseconds)) {
    case platform::NamedEvent::WaitResult::Signalled: return JexEvent::kSignalled;
    case platform::NamedEvent::WaitResult::TimedOut: return JexEvent::kTimedOut;
    case platform::NamedEvent::WaitResult::Failed: break;
    }
    return JexEvent::kFailed;
}

// --- Private ---

bool OstrelPortTable::OpenMutex(const std::string& name) {
    // Opened again only for another name: the party keeps its mutex between attempts.
    if (mutex_.IsValid() && mutexName_ == name) return true;
    mutexName_.clear();
    if (!mutex_.Create(name, &kEveryone)) return false;
    mutexName_ = name;
    return true;
}

void OstrelPortTable::ReleaseView() {
    mapping_.Close();
    base_ = nullptr;
    activeMode_ = false;
    simulationMode_ = false;
    KeepPorts({});
}

void OstrelPortTable::KeepPorts(std::vector<TablePort> ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const TablePort& a, const TablePort& b) { return a.port < b.port; });
    // A port given twice keeps its last entry, as its descriptor does.
    auto last = std::unique(ports.rbegin(), ports.rend(), [](const TablePort& a, const TablePort& b) { return a.port == b.port; });
    ports.erase(ports.begin(), last.base());
    ports_ = std::move(ports);
    outputPortCount_ = static_cast<std::size_t>(std::count_if(ports_.begin(), ports_.end(), [](const TablePort& p) { return !p.isInput; }));
    takeTimes_.assign(ports_.size(), 0);
    withheld_.assign(ports_.size(), kNoValue);
    fromMaster_.assign(ports_.size(), kNoValue);
    blockTimes_.assign(ports_.size(), kNoTime);
    retake_.assign(ports_.size(), 0);
    retakePending_ = false;
    writeOnlyOwnPorts_.clear();
    indexOfPort_.clear();
    if (ports_.empty()) return;
    indexOfPort_.assign(kPortCount, -1);
    for (std::size_t i = 0; i < ports_.size(); ++i)
        indexOfPort_[static_cast<std::size_t>(ports_[i].port)] = static_cast<int32_t>(i);
}

uint16_t OstrelPortTable::Load16(std::size_t offset) const { return LoadU16(base_ + offset); }

void OstrelPortTable::Store16(std::size_t offset, uint16_t value) { StoreU16(base_ + offset, value); }

void OstrelPortTable::SetFlagLocked(int port, int8_t flag) { base_[SetFlagOffset(port)] = static_cast<uint8_t>(flag); }

} // namespace ostrel
