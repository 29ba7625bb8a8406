#include "app/PortValueText.h"

#include "common/StringUtils.h"

#include <charconv>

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

namespace {

// The text without the blanks around it; empty when nothing else is left.
std::string Stripped(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text as a number of that base, at most limit; every character a digit.
std::optional<uint16_t> Whole(const std::string& text, int base, uint32_t limit) {
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || at != end || value > limit) return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

std::optional<uint16_t> PortValueText::ParseDecimal(const std::string& text) {
    const std::string digits = Stripped(text);
    // from_chars takes no sign, so "-1" and "+1" are no value.
    return Whole(digits, 10, 65535);
}

std::optional<uint16_t> PortValueText::ParseHex(const std::string& text) {
    const std::string digits = Stripped(text);
    if (digits.size() > 4) return std::nullopt;
    return Whole(digits, 16, 0xFFFF);
}
