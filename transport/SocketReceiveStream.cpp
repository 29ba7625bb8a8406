#include "transport/SocketReceiveStream.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Below this many consumed bytes, moving the unread ones is not worth it.
constexpr uint32_t kCompactFrom = 64 * 1024;
// A buffer this large that holds little is replaced by a smaller one.
constexpr int64_t kShrinkFrom = 1024 * 1024;

} // namespace

bool SocketReceiveStream::Append(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || bytes == nullptr) return true;
    std::lock_guard<JexCriticalSection> guard(lock_);
    const auto position = static_cast<uint32_t>(stream_.GetPosition());
    const auto unread = static_cast<uint32_t>(stream_.GetSize()) - position;
    if (static_cast<uint64_t>(unread) + count > kMaxUnread) {
        stream_.Clear();
        return false;
    }
    uint32_t readFrom = position;
    if (position >= kCompactFrom && position >= unread) {
        Compact(position, unread, count);
        readFrom = 0;
    }
    stream_.Seek(0, 2);
    // A chunk the buffer cannot grow for is lost; the reader times the message out.
    stream_.Write(bytes, static_cast<int>(count));
    stream_.SetPosition(static_cast<int>(readFrom));
    return true;
}

void SocketReceiveStream::Compact(uint32_t position, uint32_t unread, uint32_t incoming) {
    if (unread == 0) {
        stream_.Clear();
        return;
    }
    const int64_t needed = static_cast<int64_t>(unread) + incoming;
    if (stream_.GetCapacity() >= kShrinkFrom && stream_.GetCapacity() > 4 * needed) {
        // Left over from a burst: start again in a buffer of fitting size.
        std::vector<uint8_t> kept(stream_.GetMemory() + position, stream_.GetMemory() + position + unread);
        stream_.Clear();
        stream_.Write(kept.data(), static_cast<int>(unread));
        return;
    }
    uint8_t* memory = stream_.GetMemory();
    std::memmove(memory, memory + position, unread);
    stream_.SetSize(static_cast<int>(unread));
}

bool SocketReceiveStream::IsEmpty() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return stream_.GetPosition() >= stream_.GetSize();
}

uint32_t SocketReceiveStream::Available() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return static_cast<uint32_t>(stream_.GetSize() - stream_.GetPosition());
}

uint32_t SocketReceiveStream::Read(void* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return 0;
    std::lock_guard<JexCriticalSection> guard(lock_);
    const int size = stream_.GetSize();
    const int position = stream_.GetPosition();
    if (size == 0 || position >= size) return 0;
    if (static_cast<uint32_t>(size - position) < count) return 0;
    const int read = stream_.Read(buffer, static_cast<int>(count));
    if (stream_.GetPosition() == stream_.GetSize()) stream_.Clear();
    return static_cast<uint32_t>(read);
}

void SocketReceiveStream::Clear() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    stream_.Clear();
}

int SocketReceiveStream::Capacity() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return stream_.GetCapacity();
}
