#pragma once
// The unread bytes that the connections of one listening socket may hold together. Each
// connection's receive stream takes from it what it stores and gives back what its reader takes
// or discards; a chunk that would pass the limit is refused, and its connection dropped. So
// many connections that each send part of a large message cannot together exhaust memory,
// while one large message still passes. Any thread.
#include <atomic>
#include <cstdint>

class SocketReceiveBudget {
public:
    explicit SocketReceiveBudget(uint64_t limit) : limit_(limit) {}

    // False, and nothing taken, when the bytes would pass the limit.
    bool Take(uint64_t bytes) {
        uint64_t used = used_.load();
        do {
            if (bytes > limit_ || used > limit_ - bytes) return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void Give(uint64_t bytes) { used_.fetch_sub(bytes); }

    uint64_t Limit() const { return limit_; }
    uint64_t Used() const { return used_.load(); }

private:
    const uint64_t limit_;
    std::atomic<uint64_t> used_{0};
};
