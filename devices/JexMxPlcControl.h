#pragma once
// The MX device's one interface to its PLC link, whatever control carries it (the adapters
// JexMxAct*). Results are the control's: 0 for success, any other value a failure.
#include <cstdint>
#include <string>

class JexMxPlcControl {
public:
    virtual ~JexMxPlcControl() = default;
    // Reads the link parameters from section of the INI file at iniPath into the control.
    virtual void Setup(const std::string& iniPath, const std::string& section) = 0;
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    // count words from device (area and number, e.g. "D00000100") into buffer[0..count).
    virtual int32_t ReadDeviceBlock(int32_t count, int32_t* buffer, const std::string& device) = 0;
    // buffer[0..count) to count words from device on.
    virtual int32_t WriteDeviceBlock(int32_t count, int32_t* buffer, const std::string& device) = 0;
    // buffer[i] to the i-th of count device names separated by '\n'.
    virtual int32_t WriteDeviceRandom(int32_t count, int32_t* buffer, const std::string& deviceList) = 0;
};
