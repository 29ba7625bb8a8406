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
    // Blocks waiting at other ports keep their places in the list, so one written after this
    // block would put its older words back over this one's: they take this block's words now.
    const int end = port + static_cast<int>(bytes.size() / 2);
    for (auto& [first, other] : writes_.blocks) {
        const int otherEnd = first + static_cast<int>(other.size() / 2);
        if (first == port || otherEnd <= port || first >= end) continue;
        const int from = std::max(first, port);
        const int to = std::min(otherEnd, end);
        other.replace(2 * static_cast<size_t>(from - first), 2 * static_cast<size_t>(to - from), bytes,
                      2 * static_cast<size_t>(from - port), 2 * static_cast<size_t>(to - from));
    }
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
