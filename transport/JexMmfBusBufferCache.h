#pragma once
// Large byte strings of finished messages, kept for the next ones. Memory that a process has
// not used yet costs a page fault per page at its first touch, far more than the copy into it,
// and the heap hands large free blocks back to the system at once: without this cache, every
// burst of large messages would be copied into fresh memory, by the sender (its copy of each
// message) and by the receiver (each joined message). Strings of kFrom bytes or more are kept,
// kLimit bytes at most in all (what the C library's heap itself keeps free for large blocks at
// most); the longest unused go first. Shared by every bus end of the process.
#include <cstddef>
#include <string>

class JexMmfBusBufferCache {
public:
    static constexpr size_t kFrom = 256 * 1024;
    static constexpr size_t kLimit = size_t(64) << 20;

    // A string of size bytes, for the caller to overwrite: a kept one holds the bytes an
    // earlier message left in it, so that it need not be cleared first.
    static std::string Take(size_t size);
    // An empty string with room for size bytes.
    static std::string TakeRoom(size_t size);
    // Keeps a large string for later; a small one is dropped.
    static void Give(std::string bytes);
};
