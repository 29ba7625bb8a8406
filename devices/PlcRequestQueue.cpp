#include "devices/PlcRequestQueue.h"

#include <algorithm>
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

void PlcRequestQueue::AddBlock(int port, std::string bytes, const std::function<bool(int)>& askedLater) {
    std::lock_guard<std::mutex> guard(lock_);
    if (askedLater) {
        const int end = port + static_cast<int>(bytes.size() / 2);
        for (auto word = writes_.words.lower_bound(port); word != writes_.words.end() && word->first < end;) {
            if (!askedLater(word->first)) {
                ++word;
                continue;
            }
            // Its place in the list goes with it, unless a block waiting there holds it too.
            if (!writes_.blocks.contains(word->first)) std::erase(writes_.order, word->first);
            word = writes_.words.erase(word);
        }
    }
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
