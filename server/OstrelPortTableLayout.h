#pragma once
// Where everything lies in the shared port table, and what its bytes mean.
//
// The table is one named block of 0xA0000 bytes shared by the server, its device and client
// programs and its TCP links. Offsets are byte offsets from the start of the view; multi-byte
// values are little-endian and lie wherever the offsets put them (the 16-bit values at odd
// offsets), so they are only ever read and written byte-wise (memcpy), never through a cast.
//
// Port numbers index the areas directly. Only OstrelPortTable touches the bytes, and it checks
// every port number (0..99999) and device id (0..15) before it computes an offset with one.
#include <cstddef>
#include <cstdint>

namespace ostrel::port_table {

inline constexpr std::size_t kTableSize = 0xA0000;
inline constexpr int kPortCount = 100000;
inline constexpr int kDeviceCount = 16;

// Areas.
inline constexpr std::size_t kHeaderOffset = 0;             // 1 byte: the server's mode bits
inline constexpr std::size_t kErrorCodesOffset = 1;         // 16 signed 32-bit codes
inline constexpr std::size_t kDescriptorsOffset = 65;       // 1 byte per port
inline constexpr std::size_t kSetFlagsOffset = 100065;      // 1 signed byte per port
inline constexpr std::size_t kRequestedValuesOffset = 200065; // 16 bits per port
inline constexpr std::size_t kCurrentValuesOffset = 400065;   // 16 bits per port
inline constexpr std::size_t kUnusedOffset = 600065;        // zero after creation, but for:
// 8 bytes drawn anew at every creation: a table a restarted server rebuilt in place, with every
// set flag 0, is told from the one a client marked a block read in.
inline constexpr std::size_t kCreationStampOffset = kUnusedOffset;

// Header byte.
inline constexpr uint8_t kHeaderActiveMode = 0x80;
inline constexpr uint8_t kHeaderSimulationMode = 0x40;
// A live server writes only the mode bits; any other bit set is the teardown fill.
constexpr bool IsTeardownHeader(uint8_t header) {
    return (header & ~(kHeaderActiveMode | kHeaderSimulationMode)) != 0;
}

// Port descriptor byte; 0 means the port is not configured.
inline constexpr uint8_t kDescriptorConfigured = 0x80;
inline constexpr uint8_t kDescriptorInput = 0x40;     // only outside simulation mode
inline constexpr uint8_t kDescriptorWriteOnly = 0x20; // a request also sets the current value
inline constexpr uint8_t kDescriptorDeviceIdMask = 0x0F;

// Set flags. Every other value (the teardown fill 0xFF reads as -1) is neither a request nor
// free: nobody takes it and no publisher overwrites it.
inline constexpr int8_t kFlagIdle = 0;       // the current value is the device's
inline constexpr int8_t kFlagRequested = 1;  // the requested value waits to be taken
inline constexpr int8_t kFlagTaken = 2;      // handed to the equipment at a remembered time
inline constexpr int8_t kFlagBlockWrite = 4; // the value travels in a block-write message
inline constexpr int8_t kFlagBlockRead = 8;  // a block read starting here was asked for

// A taken request whose value the equipment does not echo is given up after this long.
inline constexpr int64_t kTakenRequestTimeoutMs = 1000;

constexpr bool IsValidPort(long long port) { return port >= 0 && port < kPortCount; }
constexpr bool IsValidDeviceId(long long deviceId) { return deviceId >= 0 && deviceId < kDeviceCount; }
// The block of wordLength ports from firstPort lies wholly inside the table.
constexpr bool IsValidBlock(long long firstPort, long long wordLength) {
    return IsValidPort(firstPort) && wordLength >= 1 && wordLength <= kPortCount - firstPort;
}

// Offsets; the arguments must have been checked with the functions above.
constexpr std::size_t ErrorCodeOffset(int deviceId) { return kErrorCodesOffset + 4 * std::size_t(deviceId); }
constexpr std::size_t DescriptorOffset(int port) { return kDescriptorsOffset + std::size_t(port); }
constexpr std::size_t SetFlagOffset(int port) { return kSetFlagsOffset + std::size_t(port); }
constexpr std::size_t RequestedValueOffset(int port) { return kRequestedValuesOffset + 2 * std::size_t(port); }
constexpr std::size_t CurrentValueOffset(int port) { return kCurrentValuesOffset + 2 * std::size_t(port); }

// Cache lines: the view starts on a page boundary, so an offset's place in its line is the
// address's. A 16-bit value across two lines is stored in two parts; a reader without the table
// mutex may see one part of the old value and one of the new.
inline constexpr std::size_t kCacheLineSize = 64;
// The current values lie at odd offsets, so every line boundary inside a run of them splits one.
static_assert(kCurrentValuesOffset % 2 == 1);
// Some current value of the block lies across two cache lines (one port in every 32 does); the
// arguments must have been checked with IsValidBlock.
constexpr bool CurrentValuesStraddleCacheLine(int firstPort, int wordLength) {
    const std::size_t first = CurrentValueOffset(firstPort);
    const std::size_t last = first + 2 * std::size_t(wordLength) - 1;
    return first / kCacheLineSize != last / kCacheLineSize;
}
static_assert(CurrentValuesStraddleCacheLine(31, 1) && !CurrentValuesStraddleCacheLine(32, 31) &&
              CurrentValuesStraddleCacheLine(32, 32));

// The descriptor of a configured port. Input ports carry their mark only outside simulation
// mode, where clients may not set them.
constexpr uint8_t MakeDescriptor(int deviceId, bool input, bool writeOnly, bool simulationMode) {
    return static_cast<uint8_t>(kDescriptorConfigured | (input && !simulationMode ? kDescriptorInput : 0) |
                                (writeOnly ? kDescriptorWriteOnly : 0) | (deviceId & kDescriptorDeviceIdMask));
}

constexpr uint8_t MakeHeader(bool activeMode, bool simulationMode) {
    return static_cast<uint8_t>((activeMode ? kHeaderActiveMode : 0) | (simulationMode ? kHeaderSimulationMode : 0));
}

static_assert(kUnusedOffset == kCurrentValuesOffset + 2 * kPortCount);
static_assert(kUnusedOffset <= kTableSize);

} // namespace ostrel::port_table
