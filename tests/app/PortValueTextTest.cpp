// The notations of a port and its value, shared by the Device View and the live value editor.
#include "app/PortValueText.h"

#include <gtest/gtest.h>

namespace {

TEST(PortValueTextTest, ValuesInFourNotations) {
    struct Case {
        uint16_t value;
        const char* decimal;
        const char* hex;
        std::string ascii;
        const char* binary;
    };
    const Case cases[] = {
        {0x4142, "16706", "4142", "BA", "0100 0001 0100 0010"},
        {0x0041, "65", "0041", "A", "0000 0000 0100 0001"},    // a zero high byte: one character
        {0x4100, "16640", "4100", "", "0100 0001 0000 0000"},  // a zero low byte ends the text at once
        {0, "0", "0000", "", "0000 0000 0000 0000"},
        {0x1234, "4660", "1234", "\x34\x12", "0001 0010 0011 0100"},
        {0xFFFF, "65535", "FFFF", "\xFF\xFF", "1111 1111 1111 1111"},
        {0xE9AB, "59819", "E9AB", "\xAB\xE9", "1110 1001 1010 1011"}, // Latin-1 bytes as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(PortValueText::Decimal(c.value), c.decimal);
        EXPECT_EQ(PortValueText::Hex(c.value), c.hex);
        EXPECT_EQ(PortValueText::Ascii(c.value), c.ascii);
        EXPECT_EQ(PortValueText::Binary(c.value), c.binary);
    }
}

TEST(PortValueTextTest, PortsInHexadecimalWithAtLeastFourDigits) {
    const std::pair<int, const char*> cases[] = {{0, "0000"}, {100, "0064"}, {102, "0066"}, {0xABC, "0ABC"},
                                                 {0xFFFF, "FFFF"}, {65536, "10000"}, {99999, "1869F"}};
    for (const auto& [port, text] : cases) EXPECT_EQ(PortValueText::PortHex(port), text) << port;
}

} // namespace
