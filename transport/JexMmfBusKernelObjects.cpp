#include "transport/JexMmfBusKernelObjects.h"

#include "platform/MessageBox.h"
#include "transport/JexMmfBusRecord.h"

#include <cstring>
#include <string>

namespace {

void Warn(const char* text) { platform::MessageBox(text, "Warning!", platform::MbIconError); }

// Objects of the buses may be opened by every process of the machine's users (see the
// platform layer for what "everyone" means here).
const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

} // namespace

void JexMmfBusKernelObjects::Release() {
    single_.reset();
    read_.reset();
    write_.reset();
    readMutex_.reset();
    writeMutex_.reset();
    ownEvent_.reset();
    peerEvent_.reset();
}

std::unique_ptr<platform::SharedMemory> JexMmfBusKernelObjects::CreateBuffer(const std::string& name, JexMutex& mutex,
                                                                             bool clearExisting, const char* failed) {
    // Every end of the side shares the mutex: one stopped while it held it must not hold this
    // open (and the program's start or end with it) for as long as it stands still.
    if (!mutex.LockFor(kOpenMutexWaitMs)) {
        Warn((std::string(failed) + " (its mutex stayed held for " + std::to_string(kOpenMutexWaitMs) + " ms)").c_str());
        return nullptr;
    }
    std::unique_ptr<platform::SharedMemory> buffer;
    try {
        buffer = std::make_unique<platform::SharedMemory>();
        if (!buffer->Create(name, JexMmfBusRecord::kBufferSize, &kEveryone)) {
            buffer.reset();
        } else if (clearExisting || !buffer->AlreadyExisted()) {
            auto* bytes = static_cast<uint8_t*>(buffer->Data());
            JexMmfBusRecord::SetFree(bytes);
            std::memset(bytes + 1, 0, JexMmfBusRecord::kClearedSize - 1);
        }
    } catch (...) {
        buffer.reset();
    }
    mutex.Unlock();
    if (!buffer) Warn(failed);
    return buffer;
}

bool JexMmfBusKernelObjects::Open(const std::string& mmfEventId, const JexMmfBusNames& names, bool receive) {
    if (mmfEventId.empty()) {
        Warn("MMF Event ID is not defined!");
        return false;
    }
    Release();
    sideTaken_ = false;
    try {
        if (receive) {
            single_ = std::make_unique<platform::SingleInstanceLock>();
            const auto taken = single_->Acquire(names.singleMutex, &kEveryone);
            if (taken != platform::SingleInstanceLock::Result::Acquired) {
                sideTaken_ = taken == platform::SingleInstanceLock::Result::AlreadyExists;
                Warn("MMF Event ID conflict!");
                return false;
            }
            readMutex_ = std::make_unique<JexMutex>(&kEveryone, names.readMutex);
        }
        writeMutex_ = std::make_unique<JexMutex>(&kEveryone, names.writeMutex);
        // Without its mutex a buffer's writers would not keep apart (a refused object, say
        // one another user planted, leaves no handle): the end does not open.
        if ((receive && !readMutex_->Handle()) || !writeMutex_->Handle()) {
            Warn("Create MMF mutex failed!");
            return false;
        }
        if (receive) {
            read_ = CreateBuffer(names.readFile, *readMutex_, true, "Create MMF for reading failed!");
            if (!read_) return false;
        }
        write_ = CreateBuffer(names.writeFile, *writeMutex_, receive, "Create MMF for writing failed!");
        if (!write_) return false;
        ownEvent_ = std::make_unique<JexEvent>(&kEveryone, false, false, names.ownEvent);
        peerEvent_ = std::make_unique<JexEvent>(&kEveryone, false, false, names.peerEvent);
        if (!ownEvent_->Handle() || !peerEvent_->Handle()) {
            Warn("Create MMF event failed!");
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}
