/*
 * Converts bytes to a QString and back so that any byte sequence survives the round trip. Valid
 * UTF-8 is decoded. Each byte that does not decode becomes a lone low surrogate between U+DC80 and
 * U+DCFF, and FromQString turns those back into the same bytes.
 */
#include "app/EightBitText.h"

#include "platform/Utf8.h"

#include <cstdint>
#include <optional>

namespace {

constexpr char16_t kStandInBase = 0xDC00; // + the byte, 0x80 to 0xFF

} // namespace

QString EightBitText::ToQString(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        if (const auto decoded = platform::DecodeUtf8(bytes)) {
            const char32_t c = decoded->codePoint;
            // A code point above U+FFFF needs a UTF-16 surrogate pair.
            if (QChar::requiresSurrogates(c)) {
                text.append(QChar(QChar::highSurrogate(c)));
                text.append(QChar(QChar::lowSurrogate(c)));
            } else {
                text.append(QChar(static_cast<char16_t>(c)));
            }
            bytes.remove_prefix(decoded->length);
        } else {
            // For example, a lone Latin-1 byte 0xE9 is no valid UTF-8, so it becomes U+DCE9, and
            // FromQString writes 0xE9 back. Only this one byte is taken, so decoding resumes at
            // the next byte.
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
        // A high surrogate is joined only when a low surrogate follows; otherwise it falls through
        // to the checks below.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            platform::AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= kStandInBase + 0x80 && unit <= kStandInBase + 0xFF) {
            bytes += static_cast<char>(unit - kStandInBase);
        } else if (QChar::isSurrogate(unit)) {
            platform::AppendUtf8(bytes, 0xFFFD);
        } else {
            platform::AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}
