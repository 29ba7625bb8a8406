#pragma once
// FNV-1a, 64 bits: the same for a text in every build and on every machine, which a name cut
// short and ended in a hash must be, since other processes rebuild it independently.
#include <cstdint>
#include <string_view>

namespace platform {

inline uint64_t StableHash(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace platform
