#pragma once
// The bytes of one message of a byte bus: a received message keeps the string it was joined
// in; a sent one is copied into a block of its own, which is not cleared before the copy.
// Large blocks are kept for later messages when they are let go (see the .cpp).
#include <cstddef>
#include <memory>
#include <string>

class JexMmfBusBytes {
public:
    JexMmfBusBytes() = default;
    explicit JexMmfBusBytes(std::string received) : received_(std::move(received)) {}
    // A copy of size bytes from from.
    JexMmfBusBytes(const void* from, size_t size);

    const unsigned char* Data() const {
        return sent_ ? sent_.get() : reinterpret_cast<const unsigned char*>(received_.data());
    }
    size_t Size() const { return sent_ ? sentSize_ : received_.size(); }

private:
    // Hands a sent message's block back to the cache.
    struct GiveBack {
        size_t capacity;
        void operator()(unsigned char* block) const;
    };

    std::string received_;
    std::unique_ptr<unsigned char[], GiveBack> sent_;
    size_t sentSize_ = 0;
};
