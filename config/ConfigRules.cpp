#include "config/ConfigRules.h"

#include "common/StringUtils.h"

#include <limits>

namespace config {

int32_t ReadDecimal(const std::string& text) {
    size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    int64_t value = 0;
    constexpr int64_t cap = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= cap) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t ReadPortNo(const std::string& text) { return ReadDecimal(text) % kPortCount; }

int32_t ReadExtension(const std::string& text) {
    int32_t value = ReadDecimal(text);
    return value <= 0 ? 1 : value;
}

int32_t ReadDeviceId(const std::string& text) { return ReadDecimal(text) % kDeviceIdCount; }

bool ReadOneFlag(const std::string& text) { return ReadDecimal(Trim(text)) == 1; }

bool PortRangeFits(int64_t portNo, int64_t extension) {
    return portNo >= 0 && extension >= 1 && portNo + extension - 1 < kPortCount;
}

bool IsSafeConfigName(const std::string& name) {
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace config
