#include "transport/JexMmfBusBufferCache.h"

#include <deque>
#include <mutex>

namespace {

struct Kept {
    std::mutex lock;
    std::deque<std::string> strings; // longest unused first
    size_t bytes = 0;                // their capacities
};

// Never destroyed: messages that live until the process ends give their strings back during
// static teardown.
Kept& TheKept() {
    static Kept* kept = new Kept;
    return *kept;
}

// A kept string with room for size bytes and not more than twice that, if there is one.
bool TakeKept(size_t size, std::string& taken) {
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> guard(kept.lock);
    auto best = kept.strings.end();
    for (auto it = kept.strings.begin(); it != kept.strings.end(); ++it) {
        const size_t room = it->capacity();
        if (room >= size && room / 2 <= size && (best == kept.strings.end() || room < best->capacity())) best = it;
    }
    if (best == kept.strings.end()) return false;
    kept.bytes -= best->capacity();
    taken = std::move(*best);
    kept.strings.erase(best);
    return true;
}

} // namespace

std::string JexMmfBusBufferCache::Take(size_t size) {
    std::string taken;
    if (size < kFrom || !TakeKept(size, taken)) taken.reserve(size);
    taken.resize(size); // clears only what lies beyond the bytes left in it
    return taken;
}

std::string JexMmfBusBufferCache::TakeRoom(size_t size) {
    std::string taken;
    if (size < kFrom || !TakeKept(size, taken)) taken.reserve(size);
    taken.clear();
    return taken;
}

void JexMmfBusBufferCache::Give(std::string bytes) {
    if (bytes.capacity() < kFrom || bytes.capacity() > kLimit) return;
    std::deque<std::string> dropped; // freed outside the lock
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.bytes += bytes.capacity();
    kept.strings.push_back(std::move(bytes));
    while (kept.bytes > kLimit) {
        kept.bytes -= kept.strings.front().capacity();
        dropped.push_back(std::move(kept.strings.front()));
        kept.strings.pop_front();
    }
}
