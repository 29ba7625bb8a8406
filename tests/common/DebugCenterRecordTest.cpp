#include "common/DebugCenterRecord.h"
#include "platform/LogViewerChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A field as the viewer sees it: the text up to its first NUL, cut to size, NUL-padded to size.
Bytes Field(const std::string& text, size_t size) {
    std::string kept = text.substr(0, text.find('\0')).substr(0, size);
    Bytes field(kept.begin(), kept.end());
    field.resize(size, 0);
    return field;
}

std::string Pattern(size_t length, char first) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(first + i % 26);
    return text;
}

struct RecordCase {
    const char* name;
    std::string source;
    std::string logName;
    int level;
    std::string text;
    size_t length;     // record length on the wire
    size_t textKept;   // text bytes the record carries before its terminator area
    uint8_t levelByte;
};

std::vector<RecordCase> Cases() {
    return {
        {"EmptyText", "OstrelServer.exe", "IOServerLog", 3, "", 132, 0, 3},
        {"LongestWholeText", "OstrelServer.exe", "IOTrace", 1, Pattern(8060, 'a'), 8192, 8060, 1},
        {"FirstCutText", "OstrelServer.exe", "IOTrace", 1, Pattern(8061, 'A'), 8192, 8000, 1},
        {"FarTooLongText", "a.exe", "x", 5, Pattern(20000, 'a'), 8192, 8000, 5},
        {"SourceOf120Bytes", Pattern(120, 'A'), "Log", 3, "t", 133, 1, 3},
        {"SourceOf100Bytes", Pattern(100, 'a'), "Log", 3, "t", 133, 1, 3},
        {"LogNameOf40Bytes", "s.exe", Pattern(40, 'a'), 3, "t", 133, 1, 3},
        {"LevelAbove255", "s.exe", "Log", 300, "t", 133, 1, 44},
        {"Level259", "s.exe", "Log", 259, "t", 133, 1, 3},
        {"LevelMinusOne", "s.exe", "Log", -1, "t", 133, 1, 255},
        {"NulInsideText", "s.exe", "Log", 3, std::string("abc\0def", 7), 139, 7, 3},
    };
}

Bytes Expected(const RecordCase& c) {
    Bytes expected = Field(c.source, 100);
    Bytes logName = Field(c.logName, 30);
    expected.insert(expected.end(), logName.begin(), logName.end());
    expected.push_back(c.levelByte);
    Bytes text = Field(c.text.substr(0, c.textKept), c.textKept);
    expected.insert(expected.end(), text.begin(), text.end());
    expected.resize(c.length, 0); // terminator and, for a cut text, zero bytes up to 8192
    return expected;
}

TEST(DebugCenterRecordTest, RecordsAreByteExact) {
    for (const RecordCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        DebugCenterRecord record;
        // Stale bytes from an earlier use must not leak into the record.
        std::memset(record.bytes, 0xAA, sizeof record.bytes);
        record.Build(c.source, c.logName, static_cast<uint8_t>(c.level), c.text);
        ASSERT_EQ(record.length, c.length);
        Bytes built(record.bytes, record.bytes + record.length);
        EXPECT_EQ(built, Expected(c));
        EXPECT_EQ(built[130], c.levelByte);
        EXPECT_EQ(built[131 + c.textKept], 0);
    }
}

// The sender hands exactly those bytes, one record per message, to the viewer.
TEST(DebugCenterRecordTest, SendTextDeliversTheRecordToTheViewer) {
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".rec"));
    platform::LogViewerReceiver viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    for (const RecordCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        JexDebugCenter::SendText(c.source, c.logName, static_cast<uint8_t>(c.level), c.text);
        Bytes received;
        ASSERT_TRUE(viewer.Receive(received, 5000));
        EXPECT_EQ(received, Expected(c));
    }
    platform::SetLogViewerAddressSuffix("");
}

// What a viewer shows of a record: fields cut at their NUL or their end, control characters
// written out, and datagrams of a size no record has refused.
TEST(DebugCenterRecordTest, AViewerReadsTheFieldsAsOneLine) {
    struct Case {
        const char* name;
        std::string source, logName;
        uint8_t level;
        std::string text;
        DebugCenterLine shown;
    };
    const Case cases[] = {
        {"plain", "OstrelServer.exe", "IOServerLog", 3, "Start", {"OstrelServer.exe", "IOServerLog", 3, "Start"}},
        {"controls", "a.exe", "L\tog", 255, "line 1\r\nline 2\x1b[31m\\ \x7f",
         {"a.exe", "L\\tog", 255, "line 1\\r\\nline 2\\x1B[31m\\\\ \\x7F"}},
        {"full fields", Pattern(120, 'a'), Pattern(40, 'A'), 1, "", {Pattern(100, 'a'), Pattern(30, 'A'), 1, ""}},
        {"8-bit text kept", "s.exe", "Log", 5, "caf\xc3\xa9", {"s.exe", "Log", 5, "caf\xc3\xa9"}},
        // U+009B starts a control sequence and U+0085 breaks a line; a lone 0x9B (a byte of an
        // 8-bit encoding) and U+00A0 are characters.
        {"C1 controls", "s.exe", "Log", 5, "D\xc2\x9b" "2J\xc2\x85x\x9b\xc2\xa0\xc2",
         {"s.exe", "Log", 5, "D\\xC2\\x9B" "2J\\xC2\\x85x\x9b\xc2\xa0\xc2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugCenterRecord record;
        record.Build(c.source, c.logName, c.level, c.text);
        const std::optional<DebugCenterLine> line = DebugCenterLine::Read(record.bytes, record.length);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->source, c.shown.source);
        EXPECT_EQ(line->logName, c.shown.logName);
        EXPECT_EQ(line->level, c.shown.level);
        EXPECT_EQ(line->text, c.shown.text);
    }

    // A foreign datagram whose text has no terminator ends at the datagram's end.
    Bytes unterminated(140, 'x');
    EXPECT_EQ(DebugCenterLine::Read(unterminated.data(), unterminated.size())->text, std::string(9, 'x'));
    Bytes tooShort(131, 0), tooLong(8193, 0);
    EXPECT_FALSE(DebugCenterLine::Read(tooShort.data(), tooShort.size()));
    EXPECT_FALSE(DebugCenterLine::Read(tooLong.data(), tooLong.size()));
}

} // namespace
