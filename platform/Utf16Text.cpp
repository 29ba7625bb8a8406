#include "platform/Utf16Text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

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

void AppendUnit(std::string& out, uint16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

void AppendUtf16(std::string& out, char32_t c) {
    if (c < 0x10000) {
        AppendUnit(out, static_cast<uint16_t>(c));
        return;
    }
    c -= 0x10000;
    AppendUnit(out, static_cast<uint16_t>(0xD800 | (c >> 10)));
    AppendUnit(out, static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
}

// The character of a whole UTF-8 sequence at text[at] (a surrogate's three-byte form included),
// its length in length; none for a byte that does not start one (overlong forms included).
bool DecodeUtf8(const std::string& text, size_t at, char32_t& c, size_t& length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        c = lead;
        length = 1;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07;
    else return false;
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    return c >= least && c <= 0x10FFFF;
}

} // namespace

bool IsUtf16LeText(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE'; }

std::string Utf16LeToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](size_t i) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    size_t i = IsUtf16LeText(bytes) ? 2 : 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const uint16_t first = unit(i);
        if (first >= 0xD800 && first <= 0xDBFF && i + 3 < bytes.size()) {
            const uint16_t second = unit(i + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((char32_t(first) - 0xD800) << 10) + (second - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (first >= 0xDC80 && first <= 0xDCFF) {
            out += static_cast<char>(first & 0xFF); // a byte of another encoding, as written
        } else {
            AppendUtf8(out, first); // a lone surrogate keeps its three-byte form
        }
    }
    if (i < bytes.size()) AppendUtf8(out, kReplacement);
    return out;
}

std::string Utf8ToUtf16Le(const std::string& text) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + 2 * text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        size_t length = 0;
        if (!DecodeUtf8(text, at, c, length)) {
            c = 0xDC00 + static_cast<unsigned char>(text[at]);
            length = 1;
        }
        AppendUtf16(out, c);
        at += length;
    }
    return out;
}

} // namespace platform
