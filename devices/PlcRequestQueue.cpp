#include "devices/PlcRequestQueue.h"

#include <utility>

void PlcRequestQueue::List(int port) {
    if (!writes_.words.contains(port) && !writes_.blocks.contains(port)) writes_.order.push_back(port);
}

void PlcRequestQueue::AddWords(const std::map<int, int>& requests) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [port, value] : requests) {
        List(port);
        writes_.words[port] = value;
    }
}

void PlcRequestQueue::AddBlock(int port, std::string bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    List(port);
    std::string& pending = writes_.blocks[port];
    // A shorter block over a longer one waiting: the longer one's words past it were asked too.
    if (pending.size() > bytes.size())
        pending.replace(0, bytes.size(), bytes);
    else
        pending = std::move(bytes);
}

PlcRequestQueue::Writes PlcRequestQueue::TakeWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(writes_, Writes{});
}

void PlcRequestQueue::AddRead(const PlcBlockData& block) {
    std::lock_guard<std::mutex> guard(lock_);
    reads_[block.DeviceAddress] = block;
}

std::map<std::string, PlcBlockData> PlcRequestQueue::TakeReads() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(reads_, {});
}

bool PlcRequestQueue::HasReads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !reads_.empty();
}
