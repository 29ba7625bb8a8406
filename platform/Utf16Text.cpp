/*
 * Converts UTF-16LE bytes to UTF-8 and back in a way that restores the input. Surrogates that
 * cannot pair travel as their three-byte UTF-8 form, and bytes outside UTF-8 travel as
 * U+DC80..U+DCFF. Both directions use the single-character helpers of Utf8.h.
 */
#include "platform/Utf16Text.h"

#include "platform/Utf8.h"

#include <cstdint>
#include <utility>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Low byte first: unit 0x263A gives bytes 3A 26.
void AppendUnit(std::string& out, uint16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

void AppendUtf16(std::string& out, char32_t c) {
    if (c < 0x10000) {
        AppendUnit(out, static_cast<uint16_t>(c));
        return;
    }
    // Worked example: U+1F600 less 0x10000 is 0xF600, giving high unit 0xD800|0x3D = 0xD83D and
    // low unit 0xDC00|0x200 = 0xDE00.
    c -= 0x10000;
    AppendUnit(out, static_cast<uint16_t>(0xD800 | (c >> 10)));
    AppendUnit(out, static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
}

} // namespace

bool IsUtf16LeText(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE'; }

bool IsUtf16BeText(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF'; }

std::string SwappedUtf16(std::string bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

std::string Utf16LeToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](size_t i) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    // The mark is skipped when present; bytes without it are read from the first byte.
    size_t i = IsUtf16LeText(bytes) ? 2 : 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const uint16_t first = unit(i);
        // A high surrogate pairs only with a low one after it; i + 3 < size makes sure that second
        // unit is whole.
        if (first >= 0xD800 && first <= 0xDBFF && i + 3 < bytes.size()) {
            const uint16_t second = unit(i + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((char32_t(first) - 0xD800) << 10) + (second - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only this range stands for bytes: a byte below 0x80 always decodes in Utf8ToUtf16Le, so
        // U+DC00..U+DC7F never stands for one.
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
    for (std::string_view rest = text; !rest.empty();) {
        // Surrogates are allowed here, so the three-byte form written by Utf16LeToUtf8 turns back
        // into the surrogate itself.
        if (const std::optional<Utf8Char> decoded = DecodeUtf8(rest, true)) {
            AppendUtf16(out, decoded->codePoint);
            rest.remove_prefix(decoded->length);
        } else {
            // A byte 0xE9 that starts no valid sequence becomes unit 0xDCE9, which Utf16LeToUtf8
            // turns back into 0xE9.
            AppendUtf16(out, 0xDC00 + static_cast<unsigned char>(rest.front()));
            rest.remove_prefix(1);
        }
    }
    return out;
}

} // namespace platform
