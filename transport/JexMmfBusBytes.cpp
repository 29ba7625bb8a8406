/*
 * Copies message bytes in, taking strings of a page or more from the buffer cache, and gives each
 * held string back to the cache on destruction or move assignment.
 */
#include "transport/JexMmfBusBytes.h"

#include "transport/JexMmfBusBufferCache.h"
#include "transport/JexMmfBusRecord.h"

JexMmfBusBytes::JexMmfBusBytes(const void* from, size_t size) {
    // Give drops strings under a page, so small ones are copied plainly.
    if (size < JexMmfBusBufferCache::kFrom) {
        bytes_.assign(static_cast<const char*>(from), size);
        return;
    }
    bytes_ = JexMmfBusBufferCache::Take(size);
    JexMmfBusRecord::CopyData(reinterpret_cast<uint8_t*>(bytes_.data()), static_cast<const uint8_t*>(from), size);
}

JexMmfBusBytes::~JexMmfBusBytes() { JexMmfBusBufferCache::Give(std::move(bytes_)); }

JexMmfBusBytes& JexMmfBusBytes::operator=(JexMmfBusBytes&& other) noexcept {
    if (this != &other) {
        JexMmfBusBufferCache::Give(std::move(bytes_));
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}
