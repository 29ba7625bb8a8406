/*
 * Parses a device name such as "D100" or "X1F" into its area, number and bit flag. FindArea picks
 * the area from a fixed table, and Parse reads the rest of the text as a number in that area's
 * base, refusing the name unless every remaining character is a digit of that base.
 */
#include "platform/plc/McDeviceName.h"

#include <charconv>

namespace plc {

namespace {

// One table row: the area's letters, whether its device numbers are hexadecimal, and whether it is
// a bit device.
struct Area {
    std::string_view name;
    bool isHex;
    bool isBit;
};

constexpr Area kAreas[] = {
    {"CC", false, true}, {"CN", false, false}, {"CS", false, true}, {"ZR", false, false},
    {"WW", true, false},  {"WR", true, false},  {"A", false, false}, {"B", true, true},
    {"D", false, false}, {"L", false, true},   {"M", false, true},  {"R", false, false},
    {"S", false, true},  {"V", false, false},  {"W", true, false},  {"X", true, true},
    {"Y", true, true},   {"Z", false, false},
};

// The area a text starts with: a two-letter name before a one-letter name with the same first
// letter, so that "CN5" is never read as an area "C".
const Area* FindArea(std::string_view text) {
    if (text.empty()) return nullptr;
    const Area* single = nullptr;
    for (const Area& area : kAreas) {
        // A one-letter match is only remembered and returned after the loop, while a two-letter
        // match returns at once, so table order does not matter: for "ZR10", "Z" is kept and "ZR"
        // wins.
        if (area.name[0] != text[0]) continue;
        if (area.name.size() == 1)
            single = &area;
        else if (text.size() >= 2 && area.name[1] == text[1])
            return &area;
    }
    return single;
}

} // namespace

std::optional<McDeviceName> McDeviceName::Parse(std::string_view text) {
    const Area* area = FindArea(text);
    if (area == nullptr) return std::nullopt;
    const std::string_view digits = text.substr(area->name.size());
    if (digits.empty()) return std::nullopt;
    McDeviceName name;
    // from_chars takes hexadecimal digits of either case, but no sign or "0x" prefix; a value past
    // 64 bits fails with result_out_of_range.
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), name.number, area->isHex ? 16 : 10);
    // The end check refuses trailing characters: "D12A" stops at 'A' in base 10.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // The view points into the static table, so it outlives text.
    name.area = area->name;
    name.isBit = area->isBit;
    return name;
}

} // namespace plc
