#include "app/PortValueText.h"

#include "common/StringUtils.h"

std::string PortValueText::Decimal(uint16_t value) { return ToStr(static_cast<int>(value)); }

std::string PortValueText::Hex(uint16_t value) { return IntToHex(value, 4); }

std::string PortValueText::Ascii(uint16_t value) {
    const std::string bytes = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    return bytes.substr(0, bytes.find('\0'));
}

std::string PortValueText::Binary(uint16_t value) {
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) {
        if (!text.empty()) text += ' ';
        text += IntToBin((value >> shift) & 0xF, 4);
    }
    return text;
}

std::string PortValueText::PortHex(int port) {
    const std::string digits = IntToHexDigits(port);
    return digits.size() < 4 ? std::string(4 - digits.size(), '0') + digits : digits;
}
