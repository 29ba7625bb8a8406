#include "transport/SocketReceiveStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

std::atomic<SocketReceiveStream::AllocateFunction> allocateFunction{nullptr};

platform::PageBuffer Allocate(size_t bytes) {
    if (SocketReceiveStream::AllocateFunction function = allocateFunction.load(std::memory_order_acquire))
        return function(bytes);
    return platform::PageBuffer(bytes);
}

// Below this many consumed bytes, moving the unread ones is not worth it.
constexpr uint32_t kCompactFrom = 64 * 1024;
// Held pages of this many bytes that are mostly unused go back to the system.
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
        Guard guard(lock_);
        if (const Refusal refusal = Reserve(guard, count); refusal != Refusal::None) {
            ClearForRefusal(guard);
            if (why) *why = refusal;
            return false;
        }
        destination = buffer_.Data() + writeOffset_;
        appending_ = true;
    }
    // The reader reads only below writeOffset_ and leaves the buffer in place while appending_.
    std::memcpy(destination, bytes, count);
    std::lock_guard<JexCriticalSection> guard(lock_);
    writeOffset_ += count;
    touched_ = std::max(touched_, writeOffset_);
    appending_ = false;
    return true;
}

bool SocketReceiveStream::AppendFrom(SocketChunk& chunk) {
    const uint32_t most = chunk.Most();
    std::lock_guard<std::mutex> oneAppend(appendMutex_);
    uint8_t* destination;
    {
        Guard guard(lock_);
        if (Reserve(guard, most) != Refusal::None) return false;
        destination = buffer_.Data() + writeOffset_;
        appending_ = true;
    }
    // As in Append: the reader leaves the buffer in place while appending_.
    const uint32_t kept = chunk.ReceiveInto(destination);
    const uint32_t written = chunk.Result() > 0 ? static_cast<uint32_t>(chunk.Result()) : 0;
    std::lock_guard<JexCriticalSection> guard(lock_);
    touched_ = std::max(touched_, writeOffset_ + written);
    writeOffset_ += kept;
    if (budget_) budget_->Give(most - kept);
    appending_ = false;
    return true;
}

SocketReceiveStream::Refusal SocketReceiveStream::Reserve(Guard& guard, uint32_t count) {
    const uint32_t unread = writeOffset_ - readOffset_;
    if (static_cast<uint64_t>(unread) + count > kMaxUnread) return Refusal::OverCap;
    if (budget_ && !budget_->Take(count)) return Refusal::OverBudget;
    if (!MakeRoom(guard, count)) {
        if (budget_) budget_->Give(count);
        return Refusal::NoMemory;
    }
    return Refusal::None;
}

void SocketReceiveStream::WaitForRead(Guard& guard) {
    while (reading_) {
        readAwaited_ = true;
        readDone_.wait(guard);
    }
}

void SocketReceiveStream::ClearForRefusal(Guard& guard) {
    WaitForRead(guard);
    // Whatever is unread would end at a hole: nothing of it may be read.
    DiscardUnread();
}

bool SocketReceiveStream::MakeRoom(Guard& guard, uint32_t count) {
    // Only a full buffer has to move; the read that is waited for may leave it empty.
    if (static_cast<uint64_t>(writeOffset_) + count > capacity_) WaitForRead(guard);
    const bool full = static_cast<uint64_t>(writeOffset_) + count > capacity_;
    const uint32_t unread = writeOffset_ - readOffset_;
    const uint64_t needed = static_cast<uint64_t>(unread) + count;
    if (full && needed > capacity_) {
        // A new buffer, twice the old one or what is needed.
        const uint64_t size = std::max<uint64_t>(RoundUpToBlock(needed), 2ull * capacity_);
        platform::PageBuffer grown = Allocate(size);
        if (grown.Empty()) return false;
        if (unread > 0) std::memcpy(grown.Data(), buffer_.Data() + readOffset_, unread);
        buffer_ = std::move(grown);
        capacity_ = static_cast<uint32_t>(size);
        readOffset_ = 0;
        writeOffset_ = unread;
        touched_ = unread;
        return true;
    }
    if (readOffset_ > 0 && (full || (!reading_ && readOffset_ >= kCompactFrom && readOffset_ >= unread))) {
        // Consumed bytes go; moving costs no more than reading them did.
        if (unread > 0) std::memmove(buffer_.Data(), buffer_.Data() + readOffset_, unread);
        readOffset_ = 0;
        writeOffset_ = unread;
    }
    // A reader that never reads to the end keeps only what it still needs after a burst.
    GiveBackBurst(static_cast<uint32_t>(RoundUpToBlock(static_cast<uint64_t>(writeOffset_) + count)));
    return true;
}

void SocketReceiveStream::GiveBackBurst(uint32_t keep) {
    keep = std::max(keep, kBlockSize);
    if (touched_ < kShrinkFrom || touched_ / 4 <= keep) return;
    buffer_.GiveBackLazily(keep, touched_ - keep);
    touched_ = keep;
}

void SocketReceiveStream::Reset() {
    if (appending_ || readOffset_ != writeOffset_) return;
    readOffset_ = writeOffset_ = 0;
    if (capacity_ > kBlockSize || buffer_.Empty()) {
        // The large buffer goes first: it is given back even when no block can be had now.
        buffer_.Release();
        capacity_ = 0;
        touched_ = 0;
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

uint32_t SocketReceiveStream::Read(void* buffer, uint32_t count, uint64_t connection) {
    if (count == 0 || buffer == nullptr) return 0;
    std::lock_guard<std::mutex> oneRead(readMutex_);
    const uint8_t* source;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (connection != kAnyConnection && connection != connection_) return 0;
        if (writeOffset_ - readOffset_ < count) return 0;
        source = buffer_.Data() + readOffset_;
        reading_ = true;
    }
    // The appender writes only from writeOffset_ on and leaves the buffer in place while reading_.
    std::memcpy(buffer, source, count);
    std::lock_guard<JexCriticalSection> guard(lock_);
    reading_ = false;
    readOffset_ += count;
    Consumed(count);
    // Read to the end: start again at the front; the pages of a burst go back but one block.
    if (readOffset_ == writeOffset_ && !appending_) {
        readOffset_ = writeOffset_ = 0;
        GiveBackBurst(kBlockSize);
    }
    if (readAwaited_) {
        readAwaited_ = false;
        readDone_.notify_all();
    }
    return count;
}

void SocketReceiveStream::Clear(uint64_t connection) {
    std::lock_guard<std::mutex> oneRead(readMutex_);
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (connection == kAnyConnection || connection == connection_) DiscardUnread();
}

void SocketReceiveStream::StartOver() {
    std::lock_guard<std::mutex> oneRead(readMutex_);
    std::lock_guard<JexCriticalSection> guard(lock_);
    DiscardUnread();
    ++connection_;
}

void SocketReceiveStream::DiscardUnread() {
    Consumed(writeOffset_ - readOffset_);
    readOffset_ = writeOffset_;
    Reset();
}

uint64_t SocketReceiveStream::Connection() const { return connection_; }

uint32_t SocketReceiveStream::Capacity() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    const uint64_t held = std::max<uint64_t>(RoundUpToBlock(touched_), kBlockSize);
    return static_cast<uint32_t>(std::min<uint64_t>(capacity_, held));
}
