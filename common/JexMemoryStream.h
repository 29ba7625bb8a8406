#pragma once
// A growable byte buffer with a read/write position and its own lock. The binary encoding
// of the data item writes and reads through it, sockets append received bytes to it and
// buses stage encoded messages in it. Each operation is atomic on its own; a sequence of
// operations is not, so threads sharing a stream hold a lock of their own around one.
#include "common/JexCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>

class JexMemoryStream {
public:
    // Capacity is always a multiple of this, and never less.
    static constexpr int32_t BlockSize = 65536;
    // The largest capacity a 32-bit size can describe.
    static constexpr int32_t MaxCapacity = 0x7FFF0000;

    JexMemoryStream();
    virtual ~JexMemoryStream();
    JexMemoryStream(const JexMemoryStream&) = delete;
    JexMemoryStream& operator=(const JexMemoryStream&) = delete;

    // Size and position 0; a grown buffer shrinks back to one block.
    void Clear();
    // Copies length bytes at the position, growing the buffer; returns the bytes written
    // (0 for a length below 1 or when the buffer cannot grow).
    int Write(const void* bytes, int length);
    // Copies up to length bytes from the position; returns the bytes read.
    int Read(void* destination, int length);
    // origin 0: from the start, 1: from the position, 2: from the end. Returns the position.
    int Seek(int offset, int origin);
    void SetPosition(int position);
    int GetPosition() const;
    int GetSize() const;
    int GetCapacity() const;
    // The start of the buffer; valid until the next growth, Clear or destruction, and read
    // only while no other thread writes to the stream.
    uint8_t* GetMemory() const;
    // 0 or less clears; otherwise the valid bytes become size (grown bytes read 0) and the
    // position does not stay beyond it.
    void SetSize(int size);

private:
    void ClearLocked();

    // Grows or replaces the buffer; false (and nothing changed) when memory runs out.
    bool Resize(int64_t capacity);
    bool Replace(int64_t capacity);

    struct FreeBuffer {
        void operator()(uint8_t* buffer) const;
    };

    mutable JexCriticalSection lock_;
    std::atomic<int32_t> position_{0};
    std::atomic<int32_t> size_{0};
    std::atomic<int32_t> capacity_{0};
    // malloc'ed, so that growth can remap large buffers instead of copying them.
    std::unique_ptr<uint8_t, FreeBuffer> buffer_;
};
