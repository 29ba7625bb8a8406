#pragma once
// The received, not yet read bytes of one connection. One receiving thread appends; the
// owner's reader takes exact amounts, tests and clears.
//
// The unread bytes lie between a read offset and a write offset of one buffer. An append copies
// its chunk in, and a read copies its bytes out, without holding the lock: the reader never
// moves or frees the buffer while a chunk is being copied in, and an append that has to move it
// (or to clear the stream) waits for a read that is copying out. So the two threads only wait
// for each other for a few offsets, not for the length of a copy. Consumed bytes are
// moved out of the way once they outnumber the unread ones, so a reader that never drains the
// stream to its end (chunks that end inside a message) keeps its memory in proportion to what
// is unread. Unread bytes are capped: a chunk that would pass the cap clears the stream and is
// refused, and the owner drops the connection. The same holds for a chunk that would pass a
// budget the stream shares with other connections (SocketReceiveBudget), and for one for which
// no memory can be had: a stream with a hole in it must not be read on, so the owner drops that
// connection too. Buffers come from the system (platform::PageBuffer), so a burst leaves no
// memory behind in a heap arena. Once a burst has been read, its pages beyond the first block go
// back to the system lazily: the buffer stays mapped, the system takes the pages when it needs
// memory, and until then the next burst writes them again without a page fault each. A reader
// that lags behind a fast sender again and again would otherwise pay for fresh pages each time.
//
// A stream that serves one connection after another counts them: StartOver empties it for the
// next one. A read or clear that names the connection it belongs to acts only while that one
// lasts, so a reader that looked at the number just before the next connection began takes
// nothing of the new one's bytes for the rest of the old one's.
#include "common/JexCriticalSection.h"
#include "platform/PageBuffer.h"
#include "transport/SocketChunk.h"
#include "transport/SocketReceiveBudget.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SocketReceiveStream {
public:
    static constexpr uint32_t kMaxUnread = 64u * 1024 * 1024;
    // The buffer grows in steps of this and, emptied after a burst, holds only this much.
    static constexpr uint32_t kBlockSize = 65536;

    // Names no connection: reads and clears act on whatever the stream holds.
    static constexpr uint64_t kAnyConnection = UINT64_MAX;

    // Why Append refused a chunk.
    enum class Refusal { None, OverCap, OverBudget, NoMemory };

    // With a budget, the unread bytes are also taken from it (null: none).
    explicit SocketReceiveStream(std::shared_ptr<SocketReceiveBudget> budget = nullptr);
    ~SocketReceiveStream();
    SocketReceiveStream(const SocketReceiveStream&) = delete;
    SocketReceiveStream& operator=(const SocketReceiveStream&) = delete;

    // False when the chunk would pass the cap or no memory can be had for it: the stream is then
    // empty and the chunk lost. *why, when given, says which.
    bool Append(const uint8_t* bytes, uint32_t count, Refusal* why = nullptr);
    // Receives a chunk straight into the buffer, sparing the copy of Append: true once it is
    // taken, whatever arrived. False, and the chunk left for Append, when a whole chunk would not
    // fit under the cap or the budget, or no memory can be had for it: Append then decides on the
    // bytes that actually came.
    bool AppendFrom(SocketChunk& chunk);
    // The line an owner logs when it drops its connection for a refused chunk of count bytes.
    static std::string RefusalWarning(Refusal why, uint32_t count);
    bool IsEmpty() const;
    uint32_t Available() const;
    // Takes exactly count bytes, or none (0) when fewer are unread or the connection has ended.
    uint32_t Read(void* buffer, uint32_t count, uint64_t connection = kAnyConnection);
    // Discards what is unread, unless the connection has ended.
    void Clear(uint64_t connection = kAnyConnection);
    // Empties the stream for the next connection, which then has the next number.
    void StartOver();
    // The present connection's number: 0 until the first StartOver.
    uint64_t Connection() const;
    // Bytes of memory the buffer holds, read or not; pages given back do not count.
    uint32_t Capacity() const;

    // Where buffers come from: platform::PageBuffer unless a test puts a function in its place
    // (null restores it). The function returns an empty buffer for none.
    using AllocateFunction = platform::PageBuffer (*)(size_t bytes);
    static void SetAllocateFunctionForTest(AllocateFunction function);

private:
    using Guard = std::unique_lock<JexCriticalSection>;
    // Under lock_, for an appender: takes count more bytes from the cap and the budget and makes
    // room for them, or says why not (and takes nothing).
    Refusal Reserve(Guard& guard, uint32_t count);
    // Under lock_, with no append copying: makes room for count more bytes after the unread ones.
    bool MakeRoom(Guard& guard, uint32_t count);
    // Under lock_: waits until no read copies out of the buffer, before it is moved or cleared.
    void WaitForRead(Guard& guard);
    // Under lock_, for an appender: clears the stream for a refused chunk.
    void ClearForRefusal(Guard& guard);
    // Under lock_: nothing unread and no append copying; a buffer grown by a burst is given back.
    void Reset();
    // Under lock_: gives back the pages from keep on when a burst made them many more than that.
    void GiveBackBurst(uint32_t keep);
    // Under lock_: the unread bytes are gone (read or discarded); their share of the budget too.
    void Consumed(uint32_t count);
    // Under lock_, with no read copying: drops the unread bytes.
    void DiscardUnread();

    std::mutex appendMutex_; // one append at a time
    std::mutex readMutex_;   // one read (or clear) at a time
    mutable JexCriticalSection lock_;
    std::condition_variable_any readDone_; // an appender waits here for reading_ to end
    std::shared_ptr<SocketReceiveBudget> budget_;
    platform::PageBuffer buffer_;
    uint32_t capacity_ = 0;
    uint32_t readOffset_ = 0;
    uint32_t writeOffset_ = 0;
    // Bytes from the buffer's start whose pages are held: written since they were last given back.
    uint32_t touched_ = 0;
    bool appending_ = false; // a chunk is being copied in at writeOffset_
    bool reading_ = false;   // bytes are being copied out from readOffset_
    bool readAwaited_ = false; // an appender waits for the read to end
    std::atomic<uint64_t> connection_{0}; // changed under lock_, read without it by Connection
};
