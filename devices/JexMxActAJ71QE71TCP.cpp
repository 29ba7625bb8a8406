#include "devices/JexMxActAJ71QE71TCP.h"

void JexMxActAJ71QE71TCP::Setup(const std::string& iniPath, const std::string& section) {
    // A key that cannot be set ends the reading; the keys set before it keep their values.
    try {
        const JexIniFile ini(iniPath);
        control_->ActHostAddress = ReadText(ini, section, "IP");
        control_->ActCpuType = ReadInt(ini, section, "CPUType");
        control_->ActNetworkNumber = ReadInt(ini, section, "NetworkNo");
        control_->ActStationNumber = ReadInt(ini, section, "StationNo");
        control_->ActPortNumber = ReadInt(ini, section, "Port", IntToStr(control_->ActPortNumber));
    } catch (...) {
    }
}
