#include "transport/JexMmfBusBufferCache.h"

#include <bit>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Kept {
    std::string bytes;
    uint64_t stamp = 0; // when it was kept, for dropping the longest unused first
};

struct Cache {
    std::mutex lock;
    std::map<size_t, std::deque<Kept>> classes; // by capacity; each oldest first
    size_t bytes = 0;                            // the capacities of all kept strings
    uint64_t stamps = 0;
};

// Never destroyed: messages that live until the process ends give their strings back during
// static teardown.
Cache& TheCache() {
    static Cache* cache = new Cache;
    return *cache;
}

bool TakeKept(size_t room, std::string& taken) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.classes.find(room);
    if (it == cache.classes.end() || it->second.empty()) return false;
    taken = std::move(it->second.back().bytes);
    it->second.pop_back();
    cache.bytes -= taken.capacity();
    return true;
}

std::string Fresh(size_t size) {
    std::string fresh;
    fresh.reserve(JexMmfBusBufferCache::RoomFor(size));
    return fresh;
}

} // namespace

size_t JexMmfBusBufferCache::RoomFor(size_t size) {
    if (size < kFrom) return size;
    const size_t below = size_t(1) << (std::bit_width(size - 1) - 1); // below < size <= 2 * below
    const size_t step = below / 4;
    return (size + step - 1) / step * step;
}

std::string JexMmfBusBufferCache::Take(size_t size) {
    std::string taken;
    if (size < kFrom || !TakeKept(RoomFor(size), taken)) taken = Fresh(size);
    taken.resize(size); // clears only what lies beyond the bytes left in it
    return taken;
}

std::string JexMmfBusBufferCache::TakeRoom(size_t size) {
    std::string taken;
    if (size < kFrom || !TakeKept(RoomFor(size), taken)) taken = Fresh(size);
    taken.clear();
    return taken;
}

void JexMmfBusBufferCache::Give(std::string bytes) {
    const size_t room = bytes.capacity();
    if (room < kFrom || room > kLimit || RoomFor(room) != room) return; // not one of ours
    std::vector<std::string> dropped; // freed outside the lock
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.bytes += room;
    cache.classes[room].push_back(Kept{std::move(bytes), ++cache.stamps});
    while (cache.bytes > kLimit) {
        auto oldest = cache.classes.end();
        for (auto it = cache.classes.begin(); it != cache.classes.end(); ++it)
            if (!it->second.empty() && (oldest == cache.classes.end() || it->second.front().stamp < oldest->second.front().stamp))
                oldest = it;
        cache.bytes -= oldest->second.front().bytes.capacity();
        dropped.push_back(std::move(oldest->second.front().bytes));
        oldest->second.pop_front();
    }
}
