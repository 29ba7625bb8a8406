#pragma once
// A device as the MX device and its controls name it: an area followed by the device number,
// hexadecimal in the areas B, W, X, Y, WW and WR and decimal in the others ("D00000100",
// "X0000001F", "M100"). Areas are upper case; hexadecimal digits may be either case.
#include <cstdint>
#include <optional>
#include <string_view>

namespace plc {

struct McDeviceName {
    std::string_view area;  // one of the names of a static table
    uint64_t number = 0;
    bool isBit = false;  // a bit device: one point per bit

    // nullopt for an unknown area, no digits, a character that is no digit of the area's base,
    // or a number too large for 64 bits.
    static std::optional<McDeviceName> Parse(std::string_view text);
};

} // namespace plc
