#pragma once
// The record the external log viewer receives, how a viewer reads it, and the sender that hands
// one record to it.
//
// Layout (8-bit text as the caller holds it, no conversion):
//   0   100 bytes  source: the sending program's file name, NUL-padded; 100 bytes or more are
//                  cut to 100 and then carry no terminating NUL
//   100  30 bytes  log name, same rule with 30 bytes
//   130   1 byte   level: the low 8 bits of the caller's level
//   131   n bytes  text, copied as a C string (a NUL inside it and every byte after it go out as NUL)
//   131+n 1 byte   NUL
// With L the text's length: n = L and the record is L + 132 bytes while that is at most 8192;
// otherwise the text is cut to 8000 bytes and the record still counts 8192 bytes, the bytes after
// the terminator being zero. Texts of up to 8060 bytes therefore arrive whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct DebugCenterRecord {
    static constexpr size_t kSourceSize = 100;
    static constexpr size_t kLogNameSize = 30;
    static constexpr size_t kLevelOffset = 130;
    static constexpr size_t kTextOffset = 131;
    static constexpr size_t kMaxLength = 8192;
    // The text length a capped record carries.
    static constexpr size_t kCutTextLength = 8000;

    // Builds the record in bytes (zero-filled up to length) and sets length.
    void Build(const std::string& source, const std::string& logName, uint8_t level,
               const std::string& text);

    unsigned char bytes[kMaxLength];
    size_t length = 0;
};

// A received record's fields as a viewer shows them on one line: each text ends at its NUL (or
// at its field's end), and control characters are written out (\n, \r, \t, \\ for a
// backslash, \xHH for the others, per byte for the C1 controls in UTF-8), so no text can break
// the line or reach a terminal as a control sequence.
struct DebugCenterLine {
    std::string source;
    std::string logName;
    int level = 0;
    std::string text;

    // nullopt for bytes that cannot be a record (fewer than 132 or more than 8192).
    static std::optional<DebugCenterLine> Read(const unsigned char* bytes, size_t length);
};

namespace JexDebugCenter {

// Hands one record to the log viewer found by its window class and title, waiting at most
// 500 ms for it. No viewer, no answer or any failure drops the record; nothing is reported and
// nothing is thrown. Callers that hold an int level pass it; only its low 8 bits go out.
void SendText(std::string source, std::string logName, uint8_t level, std::string text);

} // namespace JexDebugCenter
