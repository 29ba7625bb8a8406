/*
 * Decodes one UTF-8 sequence by its lead byte, which fixes the length, the payload bits and the
 * smallest value that length may hold. Encodes one code point by its range. AppendUtf8 writes any
 * value it gets, surrogates included, so it rebuilds the bytes of every sequence DecodeUtf8
 * accepts with surrogates allowed.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace platform {

std::optional<Utf8Char> DecodeUtf8(std::string_view bytes, bool surrogates) {
    if (bytes.empty()) return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    char32_t codePoint = 0;
    char32_t least = 0;
    if (lead < 0x80) return Utf8Char{lead, 1};
    // C0 and C1 are left out because they could only start overlong two-byte forms; leads above F4
    // could only go beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // A truncated sequence, such as E2 82 alone, is rejected rather than read past the end.
    if (bytes.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return std::nullopt;
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // least rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (codePoint < least || codePoint > 0x10FFFF || (surrogate && !surrogates)) return std::nullopt;
    return Utf8Char{codePoint, length};
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace platform
