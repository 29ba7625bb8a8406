#pragma once
// The received, not yet read bytes of one connection. The socket's receiving thread appends;
// the owner's reader takes exact amounts, tests and clears, all under one lock.
//
// Consumed bytes are moved out of the way once they outnumber the unread ones, so a reader
// that never drains the stream to its end (chunks that end inside a message) keeps its memory
// in proportion to what is unread. Unread bytes are capped: a chunk that would pass the cap
// clears the stream and is refused, and the owner drops the connection.
#include "common/JexCriticalSection.h"
#include "common/JexMemoryStream.h"

#include <cstdint>

class SocketReceiveStream {
public:
    static constexpr uint32_t kMaxUnread = 64u * 1024 * 1024;

    // False when the chunk would pass the cap: the stream is then empty and the chunk lost.
    bool Append(const uint8_t* bytes, uint32_t count);
    bool IsEmpty() const;
    uint32_t Available() const;
    // Takes exactly count bytes, or none (0) when fewer are unread. Reading the last unread
    // byte empties the stream and gives back a grown buffer.
    uint32_t Read(void* buffer, uint32_t count);
    void Clear();
    // Bytes held by the buffer, read or not.
    int Capacity() const;

private:
    void Compact(uint32_t position, uint32_t unread, uint32_t incoming);

    mutable JexCriticalSection lock_;
    JexMemoryStream stream_;
};
