#include "app/EightBitText.h"

#include <cstdint>
#include <optional>

namespace {

constexpr char16_t kStandInBase = 0xDC00; // + the byte, 0x80 to 0xFF

struct Decoded {
    char32_t codePoint;
    size_t length;
};

// One well-formed UTF-8 sequence at the start of the bytes: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::optional<Decoded> DecodeOne(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    char32_t codePoint = 0;
    char32_t least = 0;
    if (lead < 0x80) return Decoded{lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return std::nullopt;
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return std::nullopt;
    return Decoded{codePoint, length};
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

} // namespace

QString EightBitText::ToQString(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        if (const auto decoded = DecodeOne(bytes)) {
            const char32_t c = decoded->codePoint;
            if (QChar::requiresSurrogates(c)) {
                text.append(QChar(QChar::highSurrogate(c)));
                text.append(QChar(QChar::lowSurrogate(c)));
            } else {
                text.append(QChar(static_cast<char16_t>(c)));
            }
            bytes.remove_prefix(decoded->length);
        } else {
            text.append(QChar(static_cast<char16_t>(kStandInBase + static_cast<uint8_t>(bytes.front()))));
            bytes.remove_prefix(1);
        }
    }
    return text;
}

std::string EightBitText::FromQString(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= kStandInBase + 0x80 && unit <= kStandInBase + 0xFF) {
            bytes += static_cast<char>(unit - kStandInBase);
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(bytes, 0xFFFD);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}
