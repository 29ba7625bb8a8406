/*
 * Provides a malloc'ed byte buffer with a position, a size and a capacity, each held in an atomic.
 * Every method that changes them takes lock_, while the getters read the atomics without it. Write
 * grows the buffer through Resize (realloc) to the capacity GrownCapacity picks. SetSize grows it
 * to the next block and zero-fills the new bytes. Clear and a SetSize of zero or less go back to a
 * single block.
 */
#include "common/JexMemoryStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The next multiple of the block size above end, or at least twice the old capacity, so
// that appending piece after piece costs linear time; never above the largest capacity.
int64_t GrownCapacity(int64_t capacity, int64_t end) {
    const int64_t block = JexMemoryStream::BlockSize;
    // For example, capacity 65536 and end 70000 give max(131072, 131072) = 131072. Capacity 131072
    // and end 140000 give max(196608, 262144) = 262144.
    int64_t grown = std::max((end / block + 1) * block, capacity * 2);
    grown = std::min<int64_t>(grown, JexMemoryStream::MaxCapacity);
    return grown;
}

} // namespace

// Frees with free because the buffer comes from malloc and realloc.
void JexMemoryStream::FreeBuffer::operator()(uint8_t* buffer) const { std::free(buffer); }

// If this malloc fails, capacity stays 0, and a later Write grows the buffer through realloc of a
// null pointer, which acts as malloc.
JexMemoryStream::JexMemoryStream() { Replace(BlockSize); }

JexMemoryStream::~JexMemoryStream() = default;

bool JexMemoryStream::Resize(int64_t capacity) {
    // realloc keeps the bytes; a large buffer is remapped rather than copied.
    void* grown = std::realloc(buffer_.get(), static_cast<size_t>(capacity));
    if (!grown) return false;
    // The old pointer is released before the reset so the unique_ptr does not free memory that
    // realloc has already taken over.
    buffer_.release();
    buffer_.reset(static_cast<uint8_t*>(grown));
    capacity_ = static_cast<int32_t>(capacity);
    return true;
}

bool JexMemoryStream::Replace(int64_t capacity) {
    // The contents are not kept; reset frees the old buffer once the new one exists.
    void* fresh = std::malloc(static_cast<size_t>(capacity));
    if (!fresh) return false;
    buffer_.reset(static_cast<uint8_t*>(fresh));
    capacity_ = static_cast<int32_t>(capacity);
    return true;
}

void JexMemoryStream::ClearLocked() {
    if (capacity_ > BlockSize || !buffer_) {
        // Free the large buffer first, so that clearing never needs both at once.
        buffer_.reset();
        capacity_ = 0;
        Replace(BlockSize);
    }
    // A buffer of one block is kept as it is; only size and position go back to zero.
    size_ = 0;
    position_ = 0;
}

void JexMemoryStream::Clear() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    ClearLocked();
}

int JexMemoryStream::Write(const void* bytes, int length) {
    if (length < 1 || bytes == nullptr) return 0;
    std::lock_guard<JexCriticalSection> guard(lock_);
    const int64_t position = position_;
    const int64_t end = position + length;
    // end is computed in 64 bits so that position plus length cannot overflow; past MaxCapacity
    // nothing is written.
    if (end > MaxCapacity) return 0;
    if (capacity_ - position < length) {
        if (!Resize(GrownCapacity(capacity_, end))) return 0;
    }
    std::memcpy(buffer_.get() + position, bytes, static_cast<size_t>(length));
    // Writing before the end overwrites bytes without changing the size. For example, size 100,
    // position 20 and a 10-byte write give position 30 and size 100.
    position_ = static_cast<int32_t>(end);
    if (end > size_) size_ = static_cast<int32_t>(end);
    return length;
}

int JexMemoryStream::Read(void* destination, int length) {
    if (length < 1 || destination == nullptr) return 0;
    std::lock_guard<JexCriticalSection> guard(lock_);
    const int32_t position = position_;
    // Reads only up to the size, so at the end it returns 0.
    const int32_t count = std::min(length, size_ - position);
    if (count <= 0) return 0;
    std::memcpy(destination, buffer_.get() + position, static_cast<size_t>(count));
    position_ = position + count;
    return count;
}

int JexMemoryStream::Seek(int offset, int origin) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    const int64_t size = size_;
    const int64_t position = position_;
    int64_t target = position;
    switch (origin) {
    // For example, with size 50, Seek(100, 0) gives 50, Seek(-10, 2) gives 40, and any offset of 0
    // or more from origin 2 gives 50.
    case 0: target = offset < 1 ? 0 : std::min<int64_t>(offset, size); break;
    case 1: target = std::clamp<int64_t>(position + offset, 0, size); break;
    case 2: target = offset >= 0 ? size : std::max<int64_t>(size + offset, 0); break;
    // An unknown origin leaves the position where it is and returns it.
    default: break;
    }
    position_ = static_cast<int32_t>(target);
    return static_cast<int>(target);
}

void JexMemoryStream::SetPosition(int position) {
    // A negative position is ignored, and one beyond the size is clamped to the size.
    if (position < 0) return;
    std::lock_guard<JexCriticalSection> guard(lock_);
    position_ = std::min<int32_t>(position, size_);
}

// Reads the atomic without the lock, so the value may change right after it is read.
int JexMemoryStream::GetPosition() const { return position_; }

int JexMemoryStream::GetSize() const { return size_; }

int JexMemoryStream::GetCapacity() const { return capacity_; }

uint8_t* JexMemoryStream::GetMemory() const { return buffer_.get(); }

void JexMemoryStream::SetSize(int size) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (size <= 0) {
        ClearLocked();
        return;
    }
    // A size past MaxCapacity changes nothing.
    if (size > MaxCapacity) return;
    const int32_t oldSize = size_;
    if (size > capacity_) {
        // For example, a size of 70000 with capacity 65536 grows the capacity to (1 + 1) * 65536 =
        // 131072.
        const int64_t capacity = std::min<int64_t>(
            (static_cast<int64_t>(size) / BlockSize + 1) * BlockSize, MaxCapacity);
        if (!Resize(capacity)) return;
    }
    if (size > oldSize)
        std::memset(buffer_.get() + oldSize, 0, static_cast<size_t>(size - oldSize));
    size_ = size;
    // Shrinking the size pulls the position back so it never lies beyond the valid bytes.
    if (position_ > size) position_ = size;
}
