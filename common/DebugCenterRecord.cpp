#include "common/DebugCenterRecord.h"

#include "platform/LogViewerChannel.h"

#include <algorithm>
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

} // namespace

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
