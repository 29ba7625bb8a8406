/*
 * Builds the count line and the hex lines that DumpLines joins into a trace.
 */
#include "transport/SocketTrace.h"

#include "common/StringUtils.h"

namespace sockettrace {

std::string CountLine(const char* direction, uint32_t count) {
    return std::string(direction) + " Binary: " + UIntToStr(count);
}

std::string HexLine(const char* direction, const uint8_t* bytes, uint32_t count) {
    std::string line = std::string(direction) + ": ";
    // Two hex digits and a space for each byte: 3 bytes reserve 9.
    line.reserve(line.size() + 3 * count);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) line += ' ';
        line += IntToHex(bytes[i], 2);
    }
    return line;
}

} // namespace sockettrace
