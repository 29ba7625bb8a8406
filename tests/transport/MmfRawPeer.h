#pragma once
// A bare end of a shared-memory bus for the tests: the kernel objects of one side, used
// directly, so that a test can read the exact records a bus end writes and write any record,
// corrupt ones included, for a bus end to read.
#include "common/JexEvent.h"
#include "common/JexMutex.h"
#include "platform/SharedMemory.h"
#include "transport/JexMmfBusNames.h"
#include "transport/JexMmfBusRecord.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace mmftest {

class RawPeer {
public:
    struct Taken {
        JexMmfBusRecord::Fragment fragment;
        bool readable = false;
        std::string data;
    };

    // The objects of side `master` of bus `id`; infix says typed or byte bus.
    RawPeer(const std::string& id, bool master, const std::string& infix)
        : names_(JexMmfBusNames::Make(true, "1.01", id, master, infix)),
          readMutex_(&kEveryone, names_.readMutex), writeMutex_(&kEveryone, names_.writeMutex),
          own_(&kEveryone, false, false, names_.ownEvent), peer_(&kEveryone, false, false, names_.peerEvent) {
        read_.Create(names_.readFile, JexMmfBusRecord::kBufferSize, &kEveryone);
        write_.Create(names_.writeFile, JexMmfBusRecord::kBufferSize, &kEveryone);
    }

    const JexMmfBusNames& Names() const { return names_; }
    uint8_t* ReadView() { return static_cast<uint8_t*>(read_.Data()); }
    uint8_t* WriteView() { return static_cast<uint8_t*>(write_.Data()); }

    // Takes the next record the other side writes, as a reader does; false on time-out.
    bool Take(Taken& taken, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!JexMmfBusRecord::IsFull(ReadView())) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            own_.Wait(5);
        }
        {
            std::lock_guard<JexMutex> guard(readMutex_);
            taken.readable = JexMmfBusRecord::Parse(ReadView(), JexMmfBusRecord::kBufferSize, taken.fragment);
            taken.data.clear();
            if (taken.readable)
                taken.data.assign(reinterpret_cast<const char*>(ReadView()) + taken.fragment.dataOffset,
                                  static_cast<size_t>(taken.fragment.dataLength));
            JexMmfBusRecord::SetFree(ReadView());
        }
        peer_.Set();
        return true;
    }

    // Takes records until one that is not a link test comes.
    bool TakeMessageFragment(Taken& taken, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (Take(taken, timeout))
            if (taken.fragment.channelId != LinkTestChannelId()) return true;
        return false;
    }

    // Writes a well-formed fragment and signals the other side.
    void Write(const std::string& channelId, const std::string& messageId, int32_t number, int count, int index,
               const std::string& data) {
        std::lock_guard<JexMutex> guard(writeMutex_);
        JexMmfBusRecord::Write(WriteView(), JexMmfBusRecord::kBufferSize, channelId, messageId, number, count, index,
                               reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
        JexMmfBusRecord::SetFull(WriteView());
        peer_.Set();
    }

    // Writes any bytes from offset 1 on, sets the flag and signals the other side.
    void WriteRaw(const std::string& record) {
        std::lock_guard<JexMutex> guard(writeMutex_);
        std::memcpy(WriteView() + 1, record.data(), record.size());
        JexMmfBusRecord::SetFull(WriteView());
        peer_.Set();
    }

    // Waits until the other side has taken what lies in this side's buffer.
    bool WaitTaken(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (JexMmfBusRecord::IsFull(WriteView())) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Whether the other side signalled this side's event.
    bool WaitSignalled(uint32_t ms) { return own_.Wait(ms) == JexEvent::kSignalled; }

    static std::string LinkTestChannelId() { return std::string("\xFF\xFF\xFF\x05", 4) + "LinkTestRequest"; }

private:
    static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

    JexMmfBusNames names_;
    JexMutex readMutex_;
    JexMutex writeMutex_;
    JexEvent own_;
    JexEvent peer_;
    platform::SharedMemory read_;
    platform::SharedMemory write_;
};

} // namespace mmftest
