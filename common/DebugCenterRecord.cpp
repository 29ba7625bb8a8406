#include "common/DebugCenterRecord.h"

#include "platform/LogViewerChannel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Copies text as a C string into a zero-filled field: it stops at the field's end or at the
// text's first NUL, whichever comes first.
void CopyField(unsigned char* field, size_t fieldSize, const char* text, size_t textLength) {
    size_t count = std::min(fieldSize, textLength);
    const void* nul = std::memchr(text, '\0', count);
    if (nul) count = static_cast<size_t>(static_cast<const char*>(nul) - text);
    std::memcpy(field, text, count);
}

void AppendHex(std::string& shown, unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    shown += hex;
}

// A field of at most size bytes that ends at its first NUL, with its control characters
// written out: C0, DEL and the C1 controls U+0080..U+009F in UTF-8 (a terminal takes U+009B as
// the start of a control sequence). Other bytes stay as they are, so text in 8-bit encodings
// keeps its characters.
std::string ShownText(const unsigned char* field, size_t size) {
    std::string shown;
    for (size_t i = 0; i < size && field[i] != 0; ++i) {
        const unsigned char c = field[i];
        switch (c) {
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        case '\\': shown += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                AppendHex(shown, c);
            } else if (c == 0xC2 && i + 1 < size && field[i + 1] >= 0x80 && field[i + 1] <= 0x9F) {
                AppendHex(shown, c);
                AppendHex(shown, field[++i]);
            } else {
                shown += static_cast<char>(c);
            }
        }
    }
    return shown;
}

} // namespace

std::optional<DebugCenterLine> DebugCenterLine::Read(const unsigned char* bytes, size_t length) {
    using Record = DebugCenterRecord;
    if (length < Record::kTextOffset + 1 || length > Record::kMaxLength) return std::nullopt;
    DebugCenterLine line;
    line.source = ShownText(bytes, Record::kSourceSize);
    line.logName = ShownText(bytes + Record::kSourceSize, Record::kLogNameSize);
    line.level = bytes[Record::kLevelOffset];
    // A sender's text ends at its terminator inside the record; a foreign one at the record's end.
    line.text = ShownText(bytes + Record::kTextOffset, length - Record::kTextOffset);
    return line;
}

void DebugCenterRecord::Build(const std::string& source, const std::string& logName, uint8_t level,
                              const std::string& text) {
    size_t textLength = text.size();
    if (textLength + kTextOffset + 1 <= kMaxLength) {
        length = textLength + kTextOffset + 1;
    } else {
        textLength = kCutTextLength;
        length = kMaxLength;
    }
    std::memset(bytes, 0, length);
    CopyField(bytes, kSourceSize, source.data(), source.size());
    CopyField(bytes + kSourceSize, kLogNameSize, logName.data(), logName.size());
    bytes[kLevelOffset] = level;
    CopyField(bytes + kTextOffset, textLength, text.data(), textLength);
}

namespace JexDebugCenter {

void SendText(std::string source, std::string logName, uint8_t level, std::string text) {
    try {
        DebugCenterRecord record;
        record.Build(source, logName, level, text);
        // The viewer is looked up anew for every record.
        platform::SendToLogViewer(platform::LogViewerAddress(), record.bytes, record.length);
    } catch (...) {
        // The caller never learns about delivery.
    }
}

} // namespace JexDebugCenter
