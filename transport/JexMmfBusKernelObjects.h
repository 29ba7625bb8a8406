#pragma once
// The kernel objects one end of a shared-memory bus holds: its single-instance mutex, both
// buffers with their mutexes (a send-only end: its own buffer and mutex only) and the two
// events. Opening reports its failures in message boxes (caption "Warning!", error icon).
#include "common/JexEvent.h"
#include "common/JexMutex.h"
#include "platform/SharedMemory.h"
#include "platform/SingleInstanceLock.h"
#include "transport/JexMmfBusNames.h"

#include <cstdint>
#include <memory>
#include <string>

class JexMmfBusKernelObjects {
public:
    // The longest a send or a read waits for a buffer's mutex before it tries again later: far
    // beyond any fragment's copy, so a holder that keeps it this long is not running.
    static constexpr uint32_t kBufferMutexWaitMs = 500;
    // The longest an open waits for one. An open that gives up fails for good, so it waits as
    // long as a send may (a holder that only waits for a processor on a busy machine is no
    // stopped one), yet a party that does not run holds no start for longer.
    static constexpr uint32_t kOpenMutexWaitMs = 3000;

    JexMmfBusKernelObjects() = default;
    ~JexMmfBusKernelObjects() { Release(); }
    JexMmfBusKernelObjects(const JexMmfBusKernelObjects&) = delete;
    JexMmfBusKernelObjects& operator=(const JexMmfBusKernelObjects&) = delete;

    // Refuses an empty id; otherwise releases what a previous call held, then creates the objects
    // of one end. An end that receives takes its side's single-instance mutex, so a second such end
    // of the same side is refused. A send-only end clears its write buffer only when it has just
    // created it, since other writers of its side may be using it. False after any failure; what
    // was created before the failing step stays held until the next Open or Release.
    bool Open(const std::string& mmfEventId, const JexMmfBusNames& names, bool receive);
    void Release();
    // The last Open was refused because another end of the same side holds its single-instance
    // mutex: that end is the side's, and this one has no part in the bus.
    bool SideTaken() const { return sideTaken_; }

    uint8_t* ReadView() const { return read_ ? static_cast<uint8_t*>(read_->Data()) : nullptr; }
    uint8_t* WriteView() const { return write_ ? static_cast<uint8_t*>(write_->Data()) : nullptr; }
    JexMutex* ReadMutex() const { return readMutex_.get(); }
    JexMutex* WriteMutex() const { return writeMutex_.get(); }
    JexEvent* OwnEvent() const { return ownEvent_.get(); }
    JexEvent* PeerEvent() const { return peerEvent_.get(); }

private:
    // Creates or opens a buffer under its mutex, clearing it as Open says; a failure shows the
    // box `failed`, with the reason when the mutex stayed held (another end stopped while it held it).
    static std::unique_ptr<platform::SharedMemory> CreateBuffer(const std::string& name, JexMutex& mutex,
                                                                bool clearExisting, const char* failed);

    std::unique_ptr<platform::SingleInstanceLock> single_;
    std::unique_ptr<platform::SharedMemory> read_;
    std::unique_ptr<platform::SharedMemory> write_;
    std::unique_ptr<JexMutex> readMutex_;
    std::unique_ptr<JexMutex> writeMutex_;
    std::unique_ptr<JexEvent> ownEvent_;
    std::unique_ptr<JexEvent> peerEvent_;
    bool sideTaken_ = false;
};
