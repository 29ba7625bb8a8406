#pragma once
// UTF-8, one character at a time: for texts that are UTF-8 only in part (the configuration's
// 8-bit texts), whose other bytes the callers carry through as stand-ins.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Utf8Char {
    char32_t codePoint;
    size_t length; // in bytes
};

// The well-formed UTF-8 sequence at the start of the bytes: no overlong form, nothing above
// U+10FFFF, and no surrogate unless surrogates is true (then their three-byte form counts).
// None for empty bytes or a byte that starts no such sequence.
std::optional<Utf8Char> DecodeUtf8(std::string_view bytes, bool surrogates = false);
// Appends the character's UTF-8 form (a surrogate's three-byte form included).
void AppendUtf8(std::string& out, char32_t c);

} // namespace platform
