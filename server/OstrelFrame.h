#pragma once
// One message on the TCP link between servers:
//   0xFF | N: payload bytes, signed 32-bit little-endian | L | name (L bytes) | item
// with N = 1 + L + the item's encoded size. The receiver reads the name but dispatches on the
// item's own "Name" item.
#include <cstdint>

namespace OstrelFrame {

inline constexpr uint8_t kMarker = 0xFF;
// Marker and N.
inline constexpr uint32_t kHeaderSize = 5;
// Size of each connection's send and receive buffer; larger frames get a buffer of their own.
inline constexpr uint32_t kBufferSize = 0xA0000;
// Largest N either end accepts. The biggest message of the system, every port of a full table,
// stays far below it; anything above is a framing error.
inline constexpr int32_t kMaxPayload = 16 * 1024 * 1024;

} // namespace OstrelFrame
