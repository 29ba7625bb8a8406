#pragma once
// Byte strings of finished messages, kept for the next ones. Memory that a process has not
// used yet costs a page fault per page at its first touch, far more than the copy into it, and
// the heap gives freed memory back to the system once enough of it lies free at its top: without
// this cache every burst of queued messages would be copied into fresh memory, by the sender
// (its copy of each message) and by the receiver (each joined message). Strings of a page or
// more are kept, in classes of sizes a quarter of a power of two apart, kLimit bytes at most in
// all; a string is taken back most recently kept first (its memory is the likeliest to be in a
// cache), and the longest unused go first when the limit is reached. Shared by every bus end of
// the process.
#include <cstddef>
#include <string>

class JexMmfBusBufferCache {
public:
    static constexpr size_t kFrom = 4096;
    static constexpr size_t kLimit = size_t(64) << 20;

    // A string of size bytes, for the caller to overwrite: a kept one holds the bytes an
    // earlier message left in it, so that it need not be cleared first.
    static std::string Take(size_t size);
    // An empty string with room for size bytes.
    static std::string TakeRoom(size_t size);
    // Keeps a string of a page or more for later; a smaller one is dropped.
    static void Give(std::string bytes);

    // The room a string for size bytes gets: size itself below kFrom, otherwise size rounded up
    // to a quarter of the power of two below it.
    static size_t RoomFor(size_t size);
};
