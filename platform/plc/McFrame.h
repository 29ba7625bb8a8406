#pragma once
// What the two MC protocol frames (Mc3EFrame, Mc1EFrame) share: a device as a frame carries
// it, a random-write entry, and the packing of bit points two to a byte (first point in the
// high nibble), which both frames use for transfers in bit units.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plc {

// A device as a frame carries it: the frame's code of the area and the device number.
struct McDevice {
    uint32_t code = 0;
    uint32_t number = 0;
};

// One entry of a random write: a word value, or for a bit entry 0 (OFF) or 1 (ON).
struct McRandomEntry {
    McDevice device;
    uint16_t value = 0;
};

// Bit points (each 0 or 1) packed two to a byte, the first in the high nibble; an odd count
// leaves the last low nibble 0.
void McPackBits(std::span<const uint16_t> points, std::vector<uint8_t>& out);
// The bytes needed for that many points.
inline size_t McPackedBitBytes(size_t points) { return (points + 1) / 2; }
// The points of packed bytes: a nibble that is not 0 is ON (1).
void McUnpackBits(std::span<const uint8_t> bytes, size_t points, uint16_t* out);

// Area names are one or two letters: compared inline, without a call to the library, since
// every device of every request is looked up by them.
inline bool McSameArea(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Little-endian fields.
inline void McPutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline uint32_t McGetLE(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

} // namespace plc
