#pragma once
// The notations in which the Device View and the live value editor show a port and its value.
#include <cstdint>
#include <optional>
#include <string>

class PortValueText {
public:
    // 0 to 65535.
    static std::string Decimal(uint16_t value);
    // Four upper-case hexadecimal digits: 0x4142 gives "4142".
    static std::string Hex(uint16_t value);
    // The low byte, then the high byte, each one Latin-1 character; the text ends at the first
    // zero byte: 0x4142 gives "BA", 0x0041 "A", 0x4100 "".
    static std::string Ascii(uint16_t value);
    // The four nibbles, most significant first, four binary digits each, single blanks between:
    // 0x1234 gives "0001 0010 0011 0100".
    static std::string Binary(uint16_t value);
    // A port number in upper-case hexadecimal, at least four digits: 100 gives "0064", 99999
    // gives "1869F".
    static std::string PortHex(int port);

    // A value typed by hand, blanks around it ignored: a whole decimal number from 0 to 65535,
    // or one to four hexadecimal digits (either case). Anything else is no value.
    static std::optional<uint16_t> ParseDecimal(const std::string& text);
    static std::optional<uint16_t> ParseHex(const std::string& text);
};
