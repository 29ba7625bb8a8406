#pragma once
// Received bytes in memory in place of a socket's, for driving the frame reader pass by pass:
// Receive stamps the tick count and signals, as a socket's receive step does; waits never block.
#include "platform/Tick.h"
#include "server/OstrelByteSource.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace linktest {

class MemoryByteSource : public OstrelByteSource {
public:
    void Receive(const std::vector<uint8_t>& bytes) { Receive(bytes.data(), bytes.size()); }
    void Receive(const uint8_t* bytes, size_t count) {
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        tick_ = platform::GetTickCount64Bit();
        signalled_ = true;
    }

    void WaitForData(uint32_t) override {
        if (!signalled_) ++unsignalledWaits;
        signalled_ = false;
    }
    void SignalData() override { signalled_ = true; }
    uint32_t GetAvailableSize() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool Read(void* buffer, uint32_t count, uint64_t connection) override {
        if (connection != connection_ || bytes_.size() < count) return false;
        std::copy_n(bytes_.begin(), count, static_cast<uint8_t*>(buffer));
        bytes_.erase(bytes_.begin(), bytes_.begin() + count);
        return true;
    }
    void ClearReceived(uint64_t connection) override {
        if (connection == connection_) bytes_.clear();
    }
    uint64_t GetReceiveTick() const override { return tick_; }
    bool HasBytesInSystemBuffer() const override { return inSystemBuffer; }
    void SetReceiveTick(uint64_t tick) override { tick_ = tick; }
    void CloseConnection() override {
        ++closed;
        bytes_.clear();
    }
    uint64_t GetConnectionNumber() const override {
        const uint64_t number = connection_;
        if (afterConnectionAsked) std::exchange(afterConnectionAsked, nullptr)();
        return number;
    }
    // A client side's next connection: the stream starts empty.
    void NewConnection() {
        bytes_.clear();
        ++connection_;
    }

    // Runs once, the next time the reader has asked for the connection number: what a socket's
    // thread may do between that look and the reader's reads.
    mutable std::function<void()> afterConnectionAsked;
    // Bytes have arrived that the receiving thread has not taken yet (it has not run since).
    bool inSystemBuffer = false;
    // Waits that found no signal, and connections dropped.
    int unsignalledWaits = 0;
    int closed = 0;

private:
    std::deque<uint8_t> bytes_;
    uint64_t tick_ = 0;
    uint64_t connection_ = 0;
    bool signalled_ = false;
};

} // namespace linktest
