#pragma once
// The "Configuration" column of the device list: a device's link settings in one line, by
// device type.
#include "config/DeviceConfigData.h"

#include <string>

class DeviceConfigurationText {
public:
    // Empty for a type without link settings (and for a MODBUS link type other than "RTU" or
    // "TCP").
    static std::string Of(const std::string& deviceType, const DeviceConfigData& settings);
    // 0 "0: None", 1 "1: Odd", 2 "2: Even", others empty.
    static std::string ParityText(int parity);
    // 0 "0: 1", 1 "1: 1.5", 2 "2: 2", others empty.
    static std::string StopBitText(int stopBit);
};
