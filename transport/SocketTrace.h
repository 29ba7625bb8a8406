#pragma once
// The trace lines of the buffered sockets: a count line ("Send Binary: 3") and a hex dump of
// 32 bytes a line ("Send: FF 00 41"), for sends ("Send") and receives ("Recv").
#include <cstdint>
#include <string>

namespace sockettrace {

std::string CountLine(const char* direction, uint32_t count);

std::string HexLine(const char* direction, const uint8_t* bytes, uint32_t count);

// Calls add(line) for the count line and then for each hex line.
template <typename Add>
void DumpLines(const char* direction, const uint8_t* bytes, uint32_t count, Add add) {
    constexpr uint32_t kPerLine = 32;
    add(CountLine(direction, count));
    for (uint32_t offset = 0; offset < count; offset += kPerLine) {
        const uint32_t length = count - offset < kPerLine ? count - offset : kPerLine;
        add(HexLine(direction, bytes + offset, length));
    }
}

} // namespace sockettrace
