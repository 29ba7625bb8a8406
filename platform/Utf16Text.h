#pragma once
// Text files saved as UTF-16 little-endian with its byte-order mark ("Unicode" to Windows
// editors): read as UTF-8 text, and written back in the form they came in.
#include <string>

namespace platform {

// Whether the bytes start with the UTF-16LE byte-order mark FF FE.
bool IsUtf16LeText(const std::string& bytes);
// The text after the mark as UTF-8; an unpaired surrogate or a lone last byte becomes U+FFFD.
std::string Utf16LeToUtf8(const std::string& bytes);
// The text in UTF-16LE after the mark; a byte that does not belong to a UTF-8 sequence is taken
// as the Latin-1 character of its value.
std::string Utf8ToUtf16Le(const std::string& text);

} // namespace platform
