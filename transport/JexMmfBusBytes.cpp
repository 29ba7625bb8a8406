#include "transport/JexMmfBusBytes.h"

#include "transport/JexMmfBusRecord.h"

#include <bit>
#include <deque>
#include <mutex>

namespace {

// Blocks of large sent messages, kept for the next ones. Memory that a process has not used
// yet costs a page fault per page at its first touch, far more than the copy into it, and the
// heap hands a large free block back to the system at once: without this, every burst of large
// messages would be copied into fresh memory. Blocks come in powers of two from kFrom up, so a
// block fits every message of its size class; at most kLimit bytes are kept (what the C
// library's heap itself at most keeps free for large blocks), the longest unused go first.
class BlockCache {
public:
    static constexpr size_t kFrom = 256 * 1024;
    static constexpr size_t kLimit = size_t(64) << 20;

    // Never destroyed: blocks of messages still held at exit come back during static teardown.
    static BlockCache& Get() {
        static BlockCache* cache = new BlockCache;
        return *cache;
    }

    unsigned char* Take(size_t size, size_t& capacity) {
        if (size < kFrom || size > kLimit) {
            capacity = size;
            return new unsigned char[size];
        }
        capacity = std::bit_ceil(size);
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
                if (it->capacity != capacity) continue;
                unsigned char* block = it->block;
                bytes_ -= capacity;
                kept_.erase(std::next(it).base());
                return block;
            }
        }
        return new unsigned char[capacity];
    }

    void Give(unsigned char* block, size_t capacity) {
        if (capacity < kFrom || capacity > kLimit) {
            delete[] block;
            return;
        }
        std::deque<Kept> dropped;
        {
            std::lock_guard<std::mutex> guard(lock_);
            kept_.push_back(Kept{block, capacity});
            bytes_ += capacity;
            while (bytes_ > kLimit) {
                bytes_ -= kept_.front().capacity;
                dropped.push_back(kept_.front());
                kept_.pop_front();
            }
        }
        for (const Kept& kept : dropped) delete[] kept.block;
    }

private:
    struct Kept {
        unsigned char* block;
        size_t capacity;
    };

    std::mutex lock_;
    std::deque<Kept> kept_; // longest unused first
    size_t bytes_ = 0;
};

} // namespace

void JexMmfBusBytes::GiveBack::operator()(unsigned char* block) const { BlockCache::Get().Give(block, capacity); }

JexMmfBusBytes::JexMmfBusBytes(const void* from, size_t size) : sentSize_(size) {
    size_t capacity = 0;
    unsigned char* block = BlockCache::Get().Take(size, capacity);
    sent_ = std::unique_ptr<unsigned char[], GiveBack>(block, GiveBack{capacity});
    JexMmfBusRecord::CopyData(block, static_cast<const uint8_t*>(from), size);
}
