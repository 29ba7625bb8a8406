#include "transport/MmfJexDebugCenterLogger.h"

#include "common/DebugCenterRecord.h"
#include "common/FileUtils.h"
#include "platform/LogViewerChannel.h"
#include "transport/JexMmfBufferEventBusProvider.h"

#include <atomic>
#include <bit>

namespace {

// Route 2's end of the byte bus: a send-only provider with no owner, the master end, opened at
// once. Lines go out in the order they are sent; their fate is not reported.
class ProviderBusSender : public DebugCenterBusSender {
public:
    explicit ProviderBusSender(const std::string& busId) {
        provider_.SetMmfEventId(busId);
        provider_.SetMaster(true);
        provider_.Open();
    }
    void SendMessage(const std::string& channelId, const std::string& messageId, const unsigned char* buffer,
                     int length) override {
        provider_.SendMessage(channelId, messageId, buffer, length);
    }

private:
    JexMmfBufferEventBusProvider provider_;
};

std::unique_ptr<DebugCenterBusSender> DefaultBusFactory() {
    return MakeDebugCenterBusSender(MmfJexDebugCenterLogger::kBusId);
}

std::atomic<DebugCenterBusFactory> busFactory{&DefaultBusFactory};

// The logger that sends. It is made at first use and never destroyed, so that a line logged by a
// thread still running at exit, or by another object's destructor, never meets a dead logger.
MmfJexDebugCenterLogger& SendingLogger() {
    static MmfJexDebugCenterLogger* logger = new MmfJexDebugCenterLogger();
    return *logger;
}

// The running program's file name without its folder, fixed by the first log call that finds
// one. It is set once under a lock, so threads logging for the first time at once all carry the
// same name, and later calls read it without a lock.
std::atomic<const std::string*> processName{nullptr};
std::mutex processNameLock;

const std::string& ProcessName() {
    if (const std::string* name = processName.load(std::memory_order_acquire)) return *name;
    std::lock_guard<std::mutex> guard(processNameLock);
    if (const std::string* name = processName.load(std::memory_order_acquire)) return *name;
    std::string found = ExtractFileName(GetAppFileName());
    if (found.empty()) {
        static const std::string none;
        return none;
    }
    // Kept for the rest of the run.
    const std::string* name = new std::string(std::move(found));
    processName.store(name, std::memory_order_release);
    return *name;
}

} // namespace

MmfJexDebugCenterLogger::MmfJexDebugCenterLogger(const std::string& blockName,
                                                 const std::string& mutexName)
    : blockName_(blockName), mutexName_(mutexName) {}

MmfJexDebugCenterLogger::~MmfJexDebugCenterLogger() = default;

std::unique_ptr<DebugCenterBusSender> MakeDebugCenterBusSender(const std::string& busId) {
    return std::make_unique<ProviderBusSender>(busId);
}

DebugCenterBusFactory MmfJexDebugCenterLogger::SetBusFactory(DebugCenterBusFactory factory) {
    return busFactory.exchange(factory ? factory : &DefaultBusFactory);
}

void MmfJexDebugCenterLogger::Send(std::string source, std::string logName, uint8_t level,
                                   std::string text, int route) {
    try {
        DebugCenterRecord record;
        record.Build(source, logName, level, text);
        if (route == 2) {
            SendByBus(record.bytes, record.length);
        } else if (route == 1) {
            SendByPublishedHandle(record.bytes, record.length);
        } else {
            platform::SendToLogViewer(platform::LogViewerAddress(), record.bytes, record.length);
        }
    } catch (...) {
        // No failure reaches the caller.
    }
}

void MmfJexDebugCenterLogger::SendByBus(const unsigned char* record, size_t length) {
    std::shared_ptr<DebugCenterBusSender> bus;
    {
        std::lock_guard<std::mutex> guard(busLock_);
        if (!bus_) bus_ = busFactory.load()();
        bus = bus_;
    }
    if (!bus) return;
    try {
        bus->SendMessage(kBusChannelId, kBusMessageId, record, static_cast<int>(length));
    } catch (...) {
        // A bus that failed is dropped; the next line makes a new one.
        std::lock_guard<std::mutex> guard(busLock_);
        if (bus_ == bus) bus_.reset();
    }
}

void MmfJexDebugCenterLogger::SendByPublishedHandle(const unsigned char* record, size_t length) {
    static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();
    uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> guard(blockLock_);
        if (!block_.IsOpen()) {
            // Made on the first route-1 line, so programs that never use this route leave no
            // trace of it. A block that could not be made is tried again with the next line.
            if (!mutex_) mutex_ = std::make_unique<JexMutex>(&kEveryone, mutexName_);
            std::lock_guard<JexMutex> named(*mutex_);
            block_.Create(blockName_, kBlockSize, &kEveryone);
        }
        if (!block_.IsOpen()) return;
        // The viewer writes its handle at any time: one 32-bit load of the first 4 bytes (the
        // view is page-aligned), which hold it little-endian.
        handle = std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(block_.Data()))
                     .load(std::memory_order_relaxed);
        if constexpr (std::endian::native == std::endian::big) handle = __builtin_bswap32(handle);
    }
    // Handle 0 names no viewer; a stale one names an address nobody holds. Both lose the line.
    platform::SendToLogViewer(platform::LogViewerHandleAddress(handle), record, length);
}

void SendDebugCenterLog(std::string source, std::string logName, uint8_t level, std::string text,
                        int route) {
    SendingLogger().Send(std::move(source), std::move(logName), level, std::move(text), route);
}

void DebugCenterLog(const std::string& logName, const std::string& text, int level) {
    try {
        SendDebugCenterLog(ProcessName(), logName, static_cast<uint8_t>(level), text, 0);
    } catch (...) {
        // Logging never fails its caller.
    }
}

void DebugCenterLog(const char* logName, const char* text, int level) {
    try {
        DebugCenterLog(std::string(logName ? logName : ""), std::string(text ? text : ""), level);
    } catch (...) {
    }
}
