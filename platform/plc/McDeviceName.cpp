#include "platform/plc/McDeviceName.h"

#include <charconv>

namespace plc {

namespace {

struct Area {
    std::string_view name;
    bool isHex;
    bool isBit;
};

// Two-letter names first, so that "CN" is never read as an area "C".
constexpr Area kAreas[] = {
    {"CC", false, true}, {"CN", false, false}, {"CS", false, true}, {"ZR", false, false},
    {"WW", true, false},  {"WR", true, false},  {"A", false, false}, {"B", true, true},
    {"D", false, false}, {"L", false, true},   {"M", false, true},  {"R", false, false},
    {"S", false, true},  {"V", false, false},  {"W", true, false},  {"X", true, true},
    {"Y", true, true},   {"Z", false, false},
};

} // namespace

std::optional<McDeviceName> McDeviceName::Parse(std::string_view text) {
    for (const Area& area : kAreas) {
        if (text.substr(0, area.name.size()) != area.name) continue;
        const std::string_view digits = text.substr(area.name.size());
        if (digits.empty()) return std::nullopt;
        McDeviceName name;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), name.number, area.isHex ? 16 : 10);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        name.area = std::string(area.name);
        name.isBit = area.isBit;
        return name;
    }
    return std::nullopt;
}

} // namespace plc
