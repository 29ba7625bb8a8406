// The configuration's 8-bit texts through the widgets: UTF-8 shows as its characters, and any
// bytes at all come back exactly as they went in.
#include "app/EightBitText.h"

#include <gtest/gtest.h>

namespace {

TEST(EightBitTextTest, AnyBytesComeBackAsTheyWentIn) {
    const std::string cases[] = {
        "",
        "MX01",
        "\xE6\xB8\xAC\xE8\xA9\xA6",         // UTF-8 (two CJK characters)
        "\xF0\x9F\x98\x80",                 // UTF-8 beyond the 16-bit plane
        "PUMP\xC4",                         // Latin-1
        "\xB4\xFA\xB8\xD5.T1",              // Big5
        "\xE6\xB8",                         // a cut UTF-8 sequence
        "\xC0\x80",                         // an overlong form
        "\xED\xA0\x80",                     // an encoded surrogate
        "\xF4\x90\x80\x80",                 // above U+10FFFF
        "\x80\xBF\xFE\xFF",                 // lone continuation bytes and bytes UTF-8 never uses
        "A\xED\xB2\x80Z",                   // the encoding of a stand-in itself is not UTF-8 either
        std::string("A\0B", 3),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(EightBitText::FromQString(EightBitText::ToQString(bytes)), bytes);
    }
}

TEST(EightBitTextTest, Utf8ShowsAsItsCharactersAndTypedTextGoesOutAsUtf8) {
    EXPECT_EQ(EightBitText::ToQString("\xE6\xB8\xAC\xE8\xA9\xA6"), QString::fromUtf8("\xE6\xB8\xAC\xE8\xA9\xA6"));
    EXPECT_EQ(EightBitText::ToQString("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(EightBitText::FromQString(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F")), "Gr\xC3\xBC\xC3\x9F");
    // Latin-1 is not taken for UTF-8: its byte stays one stand-in character.
    EXPECT_EQ(EightBitText::ToQString("PUMP\xC4").size(), 5);
    // A lone surrogate that stands for no byte goes out as U+FFFD.
    EXPECT_EQ(EightBitText::FromQString(QString(QChar(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
