#pragma once
// Results of the PLC link clients (MC protocol and FINS) and of the controls built on them.
// 0 is success; a positive value is the end code the PLC answered with; the negative values
// below are failures of the link itself. Every client returns exactly these, so a device can
// store and log a result without knowing which link produced it.
namespace plc {

inline constexpr int kOk = 0;
inline constexpr int kNotConfigured = -2;      // no address, station or area to talk to
inline constexpr int kConnectFailed = -3;      // the connection could not be made
inline constexpr int kTimeout = -4;            // no (complete) reply within the reply time-out
inline constexpr int kLinkLost = -5;           // the connection broke, or is down until the next reconnect
inline constexpr int kBadReply = -6;           // a reply that does not match its request
inline constexpr int kDeviceUnavailable = -7;  // an area or device number the frame cannot carry
inline constexpr int kLinkKindUnavailable = -8;  // a kind of link (board, serial) this machine cannot reach

} // namespace plc
