#pragma once
// Text files saved as UTF-16 with its byte-order mark ("Unicode" to Windows editors, little-endian,
// or "Unicode big endian"): read as UTF-8 text, and written back in the form they came in, byte
// for byte where nothing changed.
#include <string>

namespace platform {

// Whether the bytes start with the UTF-16LE byte-order mark FF FE.
bool IsUtf16LeText(const std::string& bytes);
// Whether the bytes start with the UTF-16BE byte-order mark FE FF ("Unicode big endian").
bool IsUtf16BeText(const std::string& bytes);
// The bytes with each pair swapped: UTF-16BE text with its mark becomes UTF-16LE text with its
// mark, and back. A lone last byte stays as it is.
std::string SwappedUtf16(std::string bytes);
// The text after the mark as UTF-8. What UTF-8 cannot hold survives a round trip through
// Utf8ToUtf16Le: a lone surrogate U+DC80..U+DCFF stands for the byte of its low eight bits, any
// other lone surrogate is kept in the three-byte form of its value; a lone last byte becomes U+FFFD.
std::string Utf16LeToUtf8(const std::string& bytes);
// The text in UTF-16LE after the mark. A byte that belongs to no UTF-8 sequence (a text in
// another 8-bit encoding) becomes the lone surrogate U+DC00 + byte, so that it reads back as it
// was; the three-byte form of a surrogate becomes that surrogate.
std::string Utf8ToUtf16Le(const std::string& text);

} // namespace platform
