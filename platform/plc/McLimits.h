#pragma once
// How much one MC protocol request may carry, per Ethernet module: the client splits longer
// transfers to fit and the simulator refuses requests past them. The 1E module (AJ71E71) takes
// the smaller of the A-series and FX figures, so that it suits either kind of PLC.
#include <cstdint>

namespace plc {

enum class McModel { kQJ71E71, kAJ71QE71, kAJ71E71 };

struct McLimits {
    bool frame1E = false;
    uint32_t readWords = 0;           // batch read in word units of a word device
    uint32_t writeWords = 0;          // batch write in word units of a word device
    uint32_t readBitDeviceWords = 0;  // batch read in word units of a bit device (16 points each)
    uint32_t writeBitDeviceWords = 0;
    uint32_t readBits = 0;            // batch read in bit units
    uint32_t writeBits = 0;
    uint32_t randomWords = 0;         // random write: word entries (no double words)
    uint32_t randomBits = 0;          // random write: bit entries

    static const McLimits& Of(McModel model);
};

} // namespace plc
