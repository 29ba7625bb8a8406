// Feeds arbitrary datagrams to a viewer's reading of log records: a datagram of a size no record
// has is refused; any other gives texts that hold no control character and no more characters
// than four per byte of their field.
#include "common/DebugCenterRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

bool Printable(const std::string& text, size_t fieldSize) {
    if (text.size() > 4 * fieldSize) return false;
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<DebugCenterLine> line = DebugCenterLine::Read(data, size);
    const bool recordSize = size > DebugCenterRecord::kTextOffset && size <= DebugCenterRecord::kMaxLength;
    if (line.has_value() != recordSize) __builtin_trap();
    if (!line) return 0;
    if (!Printable(line->source, DebugCenterRecord::kSourceSize) ||
        !Printable(line->logName, DebugCenterRecord::kLogNameSize) ||
        !Printable(line->text, size - DebugCenterRecord::kTextOffset))
        __builtin_trap();
    if (line->level != data[DebugCenterRecord::kLevelOffset]) __builtin_trap();
    return 0;
}
