#include "transport/SocketReceiveStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace {

std::atomic<SocketReceiveStream::AllocateFunction> allocateFunction{nullptr};

platform::PageBuffer Allocate(size_t bytes) {
    if (SocketReceiveStream::AllocateFunction function = allocateFunction.load(std::memory_order_acquire))
        return function(bytes);
    return platform::PageBuffer(bytes);
}

// Below this many consumed bytes, moving the unread ones is not worth it.
constexpr uint32_t kCompactFrom = 64 * 1024;
// A buffer this large that holds little is replaced by a smaller one.
constexpr uint64_t kShrinkFrom = 4 * 1024 * 1024;

uint64_t RoundUpToBlock(uint64_t bytes) {
    const uint64_t block = SocketReceiveStream::kBlockSize;
    return (bytes + block - 1) / block * block;
}

} // namespace

void SocketReceiveStream::SetAllocateFunctionForTest(AllocateFunction function) {
    allocateFunction.store(function, std::memory_order_release);
}

std::string SocketReceiveStream::RefusalWarning(Refusal why, uint32_t count) {
    if (why == Refusal::NoMemory)
        return "Warning! No memory for " + std::to_string(count) + " received bytes; connection dropped!";
    if (why == Refusal::OverBudget)
        return "Warning! Unread bytes of all connections would pass their limit with " + std::to_string(count) +
               " more; connection dropped!";
    return "Warning! More than " + std::to_string(kMaxUnread) + " unread bytes received; connection dropped!";
}

// The first block comes with the first chunk: a connection that never sends costs no buffer.
SocketReceiveStream::SocketReceiveStream(std::shared_ptr<SocketReceiveBudget> budget) : budget_(std::move(budget)) {}

SocketReceiveStream::~SocketReceiveStream() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    Consumed(writeOffset_ - readOffset_);
}

bool SocketReceiveStream::Append(const uint8_t* bytes, uint32_t count, Refusal* why) {
    if (why) *why = Refusal::None;
    if (count == 0 || bytes == nullptr) return true;
    std::lock_guard<std::mutex> oneAppend(appendMutex_);
    uint8_t* destination;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        const uint32_t unread = writeOffset_ - readOffset_;
        Refusal refusal = Refusal::None;
        if (static_cast<uint64_t>(unread) + count > kMaxUnread)
            refusal = Refusal::OverCap;
        else if (budget_ && !budget_->Take(count))
            refusal = Refusal::OverBudget;
        else if (!MakeRoom(count)) {
            if (budget_) budget_->Give(count);
            refusal = Refusal::NoMemory;
        }
        if (refusal != Refusal::None) {
            Refuse(refusal, why);
            return false;
        }
        destination = buffer_.Data() + writeOffset_;
        appending_ = true;
    }
    // The reader reads only below writeOffset_ and leaves the buffer in place while appending_.
    std::memcpy(destination, bytes, count);
    std::lock_guard<JexCriticalSection> guard(lock_);
    writeOffset_ += count;
    appending_ = false;
    return true;
}

void SocketReceiveStream::Refuse(Refusal refusal, Refusal* why) {
    // Whatever is unread would end at a hole: nothing of it may be read.
    Consumed(writeOffset_ - readOffset_);
    readOffset_ = writeOffset_ = 0;
    Reset();
    if (why) *why = refusal;
}

SocketReceiveStream::AppendRoom SocketReceiveStream::ReserveAppend(uint32_t count) {
    AppendRoom room(*this, std::unique_lock<std::mutex>(appendMutex_));
    if (count == 0) return room;
    std::lock_guard<JexCriticalSection> guard(lock_);
    const uint32_t unread = writeOffset_ - readOffset_;
    if (static_cast<uint64_t>(unread) + count > kMaxUnread) return room;
    if (budget_ && !budget_->Take(count)) return room;
    if (!MakeRoom(count)) {
        if (budget_) budget_->Give(count);
        return room;
    }
    room.data_ = buffer_.Data() + writeOffset_;
    room.size_ = count;
    appending_ = true;
    return room;
}

SocketReceiveStream::AppendRoom::AppendRoom(AppendRoom&& other) noexcept
    : stream_(other.stream_), append_(std::move(other.append_)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SocketReceiveStream::AppendRoom::~AppendRoom() { Close(0); }

void SocketReceiveStream::AppendRoom::Commit(uint32_t count) { Close(count); }

void SocketReceiveStream::AppendRoom::Close(uint32_t count) {
    if (data_ == nullptr) return;
    if (count > size_) count = size_;
    SocketReceiveStream& stream = *stream_;
    std::lock_guard<JexCriticalSection> guard(stream.lock_);
    stream.writeOffset_ += count;
    stream.appending_ = false;
    if (stream.budget_ && size_ > count) stream.budget_->Give(size_ - count);
    data_ = nullptr;
    size_ = 0;
}

bool SocketReceiveStream::PutBack(const void* bytes, uint32_t count, Refusal* why) {
    if (why) *why = Refusal::None;
    if (count == 0 || bytes == nullptr) return true;
    std::lock_guard<std::mutex> oneAppend(appendMutex_);
    std::lock_guard<JexCriticalSection> guard(lock_);
    const uint32_t unread = writeOffset_ - readOffset_;
    if (static_cast<uint64_t>(unread) + count > kMaxUnread) {
        Refuse(Refusal::OverCap, why);
        return false;
    }
    if (budget_ && !budget_->Take(count)) {
        Refuse(Refusal::OverBudget, why);
        return false;
    }
    if (readOffset_ < count) {
        // Room in front: the unread bytes move back, into a larger buffer when they must.
        const uint64_t needed = static_cast<uint64_t>(unread) + count;
        if (needed > capacity_) {
            const uint64_t size = std::max<uint64_t>(RoundUpToBlock(needed), 2ull * capacity_);
            platform::PageBuffer grown = Allocate(size);
            if (grown.Empty()) {
                if (budget_) budget_->Give(count);
                Refuse(Refusal::NoMemory, why);
                return false;
            }
            if (unread > 0) std::memcpy(grown.Data() + count, buffer_.Data() + readOffset_, unread);
            buffer_ = std::move(grown);
            capacity_ = static_cast<uint32_t>(size);
        } else if (unread > 0) {
            std::memmove(buffer_.Data() + count, buffer_.Data() + readOffset_, unread);
        }
        readOffset_ = count;
        writeOffset_ = count + unread;
    }
    readOffset_ -= count;
    std::memcpy(buffer_.Data() + readOffset_, bytes, count);
    return true;
}

bool SocketReceiveStream::MakeRoom(uint32_t count) {
    const uint32_t unread = writeOffset_ - readOffset_;
    const uint64_t needed = static_cast<uint64_t>(unread) + count;
    const bool oversized = capacity_ >= kShrinkFrom && capacity_ > 4 * needed;
    const bool full = static_cast<uint64_t>(writeOffset_) + count > capacity_;
    if (oversized || (full && needed > capacity_)) {
        // A new buffer: twice the old one (or what is needed) when growing, what is needed
        // when a burst has passed.
        const uint64_t size =
            oversized ? RoundUpToBlock(needed) : std::max<uint64_t>(RoundUpToBlock(needed), 2ull * capacity_);
        platform::PageBuffer grown = Allocate(size);
        if (grown.Empty()) return false;
        if (unread > 0) std::memcpy(grown.Data(), buffer_.Data() + readOffset_, unread);
        buffer_ = std::move(grown);
        capacity_ = static_cast<uint32_t>(size);
        readOffset_ = 0;
        writeOffset_ = unread;
        return true;
    }
    if (readOffset_ > 0 && (full || (readOffset_ >= kCompactFrom && readOffset_ >= unread))) {
        // Consumed bytes go; moving costs no more than reading them did.
        if (unread > 0) std::memmove(buffer_.Data(), buffer_.Data() + readOffset_, unread);
        readOffset_ = 0;
        writeOffset_ = unread;
    }
    return true;
}

void SocketReceiveStream::Reset() {
    if (appending_ || readOffset_ != writeOffset_) return;
    readOffset_ = writeOffset_ = 0;
    if (capacity_ > kBlockSize || buffer_.Empty()) {
        // The large buffer goes first: it is given back even when no block can be had now.
        buffer_.Release();
        capacity_ = 0;
        buffer_ = Allocate(kBlockSize);
        if (!buffer_.Empty()) capacity_ = kBlockSize;
    }
}

void SocketReceiveStream::Consumed(uint32_t count) {
    if (budget_ && count > 0) budget_->Give(count);
}

bool SocketReceiveStream::IsEmpty() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return readOffset_ == writeOffset_;
}

uint32_t SocketReceiveStream::Available() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return writeOffset_ - readOffset_;
}

uint32_t SocketReceiveStream::Read(void* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return 0;
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (writeOffset_ - readOffset_ < count) return 0;
    TakeLocked(buffer, count);
    return count;
}

uint32_t SocketReceiveStream::TakeUpTo(void* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return 0;
    std::lock_guard<JexCriticalSection> guard(lock_);
    count = std::min(count, writeOffset_ - readOffset_);
    if (count > 0) TakeLocked(buffer, count);
    return count;
}

void SocketReceiveStream::TakeLocked(void* buffer, uint32_t count) {
    std::memcpy(buffer, buffer_.Data() + readOffset_, count);
    readOffset_ += count;
    Consumed(count);
    // Read to the end: start again at the front; a buffer grown by a burst goes back to one block.
    if (readOffset_ == writeOffset_ && !appending_) {
        readOffset_ = writeOffset_ = 0;
        if (capacity_ >= kShrinkFrom) Reset();
    }
}

void SocketReceiveStream::Clear() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    Consumed(writeOffset_ - readOffset_);
    readOffset_ = writeOffset_;
    Reset();
}

uint32_t SocketReceiveStream::Capacity() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return capacity_;
}
