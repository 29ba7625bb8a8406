#include "transport/JexMmfBusRecord.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t ReadI32(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void WriteI32(uint8_t* p, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Copies a name out of the buffer once, so a concurrent writer cannot change it under us.
std::string CopyName(const uint8_t* p, size_t length) {
    if (length > JexMmfBusRecord::kMaxNameLength) length = JexMmfBusRecord::kMaxNameLength;
    return JexMmfBusRecord::ReadableName(std::string_view(reinterpret_cast<const char*>(p), length));
}

} // namespace

bool JexMmfBusRecord::IsFull(const uint8_t* buffer) { return __atomic_load_n(buffer, __ATOMIC_ACQUIRE) != 0; }

void JexMmfBusRecord::SetFull(uint8_t* buffer) { __atomic_store_n(buffer, uint8_t{1}, __ATOMIC_RELEASE); }

void JexMmfBusRecord::SetFree(uint8_t* buffer) { __atomic_store_n(buffer, uint8_t{0}, __ATOMIC_RELEASE); }

// Memory that another thread has just read is still held by that thread's processor; ordinary
// stores would first take each line back from it, which makes copying a large block into it
// several times slower than reading it. Streaming stores write whole lines to memory without
// taking them back. Small blocks stay in the cache, where the reader finds them fastest.
void JexMmfBusRecord::CopyData(uint8_t* to, const uint8_t* from, size_t size) {
#if defined(__SSE2__)
    constexpr size_t kStreamFrom = 256 * 1024;
    if (size >= kStreamFrom) {
        const size_t head = (64 - reinterpret_cast<uintptr_t>(to) % 64) % 64; // whole lines from here
        std::memcpy(to, from, head);
        size_t i = head;
        for (; i + 64 <= size; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
        }
        std::memcpy(to + i, from + i, size - i);
        _mm_sfence(); // streaming stores are not ordered with later ones, such as the full flag
        return;
    }
#endif
    std::memcpy(to, from, size);
}

std::string JexMmfBusRecord::ReadableName(std::string_view name) {
    size_t end = name.find('\0');
    if (end == std::string_view::npos) end = name.size();
    if (end > kMaxNameLength) end = kMaxNameLength;
    return std::string(name.substr(0, end));
}

bool JexMmfBusRecord::Parse(const uint8_t* buffer, size_t size, Fragment& fragment) {
    fragment = Fragment();
    // Every offset below is at most 17 + 2 * 65535 + kFragmentSize, so size_t never overflows.
    if (size < 3) return false;
    const size_t l1 = ReadU16(buffer + 1);
    if (3 + l1 + 2 > size) return false;
    fragment.channelId = CopyName(buffer + 3, l1);
    const size_t l2 = ReadU16(buffer + 3 + l1);
    const size_t fields = 5 + l1 + l2;
    if (fields + 12 > size) return false;
    fragment.messageId = CopyName(buffer + 5 + l1, l2);
    fragment.number = ReadI32(buffer + fields);
    fragment.count = ReadU16(buffer + fields + 4);
    fragment.index = ReadU16(buffer + fields + 6);
    fragment.dataLength = ReadI32(buffer + fields + 8);
    fragment.dataOffset = fields + 12;
    if (fragment.dataLength < 0 || fragment.dataLength > kFragmentSize) return false;
    if (fragment.dataOffset + static_cast<size_t>(fragment.dataLength) > size) return false;
    if (fragment.count < 1 || fragment.count > kMaxFragmentCount) return false;
    if (fragment.index < 1 || fragment.index > fragment.count) return false;
    return true;
}

bool JexMmfBusRecord::Write(uint8_t* buffer, size_t size, std::string_view channelId, std::string_view messageId,
                            int32_t number, int count, int index, const uint8_t* data, int32_t length) {
    if (channelId.size() > kMaxNameLength || messageId.size() > kMaxNameLength) return false;
    if (length < 0 || length > kFragmentSize || (length > 0 && data == nullptr)) return false;
    if (count < 1 || count > 65535 || index < 1 || index > count) return false;
    const size_t l1 = channelId.size();
    const size_t l2 = messageId.size();
    const size_t fields = 5 + l1 + l2;
    if (fields + 12 + static_cast<size_t>(length) > size) return false;
    WriteU16(buffer + 1, static_cast<uint16_t>(l1));
    if (l1) std::memcpy(buffer + 3, channelId.data(), l1);
    WriteU16(buffer + 3 + l1, static_cast<uint16_t>(l2));
    if (l2) std::memcpy(buffer + 5 + l1, messageId.data(), l2);
    WriteI32(buffer + fields, number);
    WriteU16(buffer + fields + 4, static_cast<uint16_t>(count));
    WriteU16(buffer + fields + 6, static_cast<uint16_t>(index));
    WriteI32(buffer + fields + 8, length);
    if (length > 0) CopyData(buffer + fields + 12, data, static_cast<size_t>(length));
    return true;
}
