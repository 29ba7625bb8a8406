#pragma once
// The record in one buffer of a shared-memory bus: one fragment of one message, from offset 0,
// integers little-endian, names without terminator:
//   0            full flag: 0 free, any other value full
//   1            L1 (16 bits), then the channel id (L1 bytes)
//   3 + L1       L2 (16 bits), then the message id (L2 bytes)
//   5 + L1 + L2  message number (32 bits, signed), fragment count (16 bits), fragment index
//                (16 bits, from 1), data length N (32 bits, signed), then the N data bytes.
// The buffer is shared with another process that may have crashed or be hostile: every
// length, count and index read from it is bounded before use, and each field is read once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class JexMmfBusRecord {
public:
    // The most data one fragment carries.
    static constexpr int32_t kFragmentSize = 1048576;
    // Size of each buffer: a fragment plus room for the header.
    static constexpr size_t kBufferSize = static_cast<size_t>(kFragmentSize) + 65536;
    // Bytes an opening end clears (the flag among them).
    static constexpr size_t kClearedSize = 1024;
    // Longest channel or message id a reader keeps and a writer sends.
    static constexpr size_t kMaxNameLength = 299;
    // Largest message either end accepts; a message is cut into at most this many fragments.
    static constexpr int64_t kMaxMessageSize = int64_t(1) << 30;
    static constexpr int kMaxFragmentCount = static_cast<int>(kMaxMessageSize / kFragmentSize) + 1;

    struct Fragment {
        std::string channelId; // cut at its first zero byte and to kMaxNameLength bytes
        std::string messageId;
        int32_t number = 0;
        int count = 0;
        int index = 0;
        int32_t dataLength = 0;
        size_t dataOffset = 0; // where the data starts in the buffer
    };

    // The full flag. Atomic, because a writer or reader may test it without the buffer's mutex
    // as a hint (and repeats the test under the mutex).
    static bool IsFull(const uint8_t* buffer);
    static void SetFull(uint8_t* buffer);
    static void SetFree(uint8_t* buffer);

    // Reads the fields of the record in buffer[0, size). False when a length, the count or the
    // index is impossible: N outside 0..kFragmentSize, the record running past size, an index
    // outside 1..count, or a count above kMaxFragmentCount. The names that could be read are
    // kept in fragment also then.
    static bool Parse(const uint8_t* buffer, size_t size, Fragment& fragment);

    // Writes every field of one fragment after the flag, without touching the flag. False,
    // and nothing written, when the fields do not fit: a name longer than kMaxNameLength, a
    // length outside 0..kFragmentSize, an index outside 1..count, or no room in size bytes.
    static bool Write(uint8_t* buffer, size_t size, std::string_view channelId, std::string_view messageId,
                      int32_t number, int count, int index, const uint8_t* data, int32_t length);

    // The fragments a message of size bytes is cut into: size / kFragmentSize + 1, so a
    // message of an exact multiple of the fragment size ends with an empty fragment.
    static int64_t FragmentCount(int64_t size) { return size / kFragmentSize + 1; }

    // Copies size bytes that another thread or process reads next: a fragment's data into the
    // shared buffer, a sent message into the worker's copy. Large blocks bypass the cache.
    static void CopyData(uint8_t* to, const uint8_t* from, size_t size);

    // A name as a reader keeps it: up to its first zero byte, at most kMaxNameLength bytes.
    static std::string ReadableName(std::string_view name);
};
