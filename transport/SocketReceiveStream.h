#pragma once
// The received, not yet read bytes of one connection. One receiving thread appends; the
// owner's reader takes exact amounts, tests and clears.
//
// The unread bytes lie between a read offset and a write offset of one buffer. An append copies
// its chunk in without holding the lock (the reader never moves or frees the buffer while a
// chunk is being copied), so the two threads seldom wait for each other. Consumed bytes are
// moved out of the way once they outnumber the unread ones, so a reader that never drains the
// stream to its end (chunks that end inside a message) keeps its memory in proportion to what
// is unread. Unread bytes are capped: a chunk that would pass the cap clears the stream and is
// refused, and the owner drops the connection. A chunk for which no memory can be had is
// refused the same way: a stream with a hole in it must not be read on, so the owner drops that
// connection too.
#include "common/JexCriticalSection.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SocketReceiveStream {
public:
    static constexpr uint32_t kMaxUnread = 64u * 1024 * 1024;
    // The buffer grows in steps of this and, emptied, goes back to it.
    static constexpr uint32_t kBlockSize = 65536;

    // Why Append refused a chunk.
    enum class Refusal { None, OverCap, NoMemory };

    SocketReceiveStream();

    // False when the chunk would pass the cap or no memory can be had for it: the stream is then
    // empty and the chunk lost. *why, when given, says which.
    bool Append(const uint8_t* bytes, uint32_t count, Refusal* why = nullptr);
    // The line an owner logs when it drops its connection for a refused chunk of count bytes.
    static std::string RefusalWarning(Refusal why, uint32_t count);
    bool IsEmpty() const;
    uint32_t Available() const;
    // Takes exactly count bytes, or none (0) when fewer are unread.
    uint32_t Read(void* buffer, uint32_t count);
    void Clear();
    // Bytes held by the buffer, read or not.
    uint32_t Capacity() const;

    // Where buffers come from: new[] (std::nothrow) unless a test puts a function in its place
    // (null restores it). The function returns memory from new[], or null for none.
    using AllocateFunction = uint8_t* (*)(size_t bytes);
    static void SetAllocateFunctionForTest(AllocateFunction function);

private:
    // Under lock_, with no append copying: makes room for count more bytes after the unread ones.
    bool MakeRoom(uint32_t count);
    // Under lock_: nothing unread and no append copying; a buffer grown by a burst is given back.
    void Reset();

    std::mutex appendMutex_; // one append at a time
    mutable JexCriticalSection lock_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t readOffset_ = 0;
    uint32_t writeOffset_ = 0;
    bool appending_ = false; // a chunk is being copied in at writeOffset_
};
