/*
 * Turns hex text into bytes for tests: hex digits in either case pair up into bytes, high digit
 * first, and any other character is skipped.
 */
#pragma once
// Bytes written the way protocol documents show them: "50 00 FF" (blanks ignored).
#include <cstdint>
#include <string>
#include <vector>

namespace plctest {

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) continue;
        // A digit left without a partner at the end is dropped, so "ABC" gives the single byte
        // 0xAB.
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

} // namespace plctest
