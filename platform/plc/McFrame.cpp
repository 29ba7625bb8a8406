/*
 * Packs bit points two to a byte, high nibble first, and unpacks them again: points {1,0,1} pack
 * to the bytes 0x10 and 0x10.
 */
#include "platform/plc/McFrame.h"

namespace plc {

void McPackBits(std::span<const uint16_t> points, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < points.size(); i += 2) {
        uint8_t byte = static_cast<uint8_t>((points[i] & 1) << 4);
        if (i + 1 < points.size()) byte |= static_cast<uint8_t>(points[i + 1] & 1);
        out.push_back(byte);
    }
}

void McUnpackBits(std::span<const uint8_t> bytes, size_t points, uint16_t* out) {
    // Stops at whichever runs out first, points or bytes; out entries past the bytes are left as
    // they were.
    for (size_t i = 0; i < points && i / 2 < bytes.size(); ++i) {
        const uint8_t byte = bytes[i / 2];
        out[i] = ((i % 2 == 0) ? (byte >> 4) : (byte & 0x0F)) != 0 ? 1 : 0;
    }
}

} // namespace plc
