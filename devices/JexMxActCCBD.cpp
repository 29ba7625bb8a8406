#include "devices/JexMxActCCBD.h"

void JexMxActCCBD::Setup(const std::string& iniPath, const std::string& section) {
    // A key that cannot be set ends the reading; the keys set before it keep their values.
    try {
        const JexIniFile ini(iniPath);
        control_->ActCpuType = ReadInt(ini, section, "CPUType");
        control_->ActPortNumber = ReadInt(ini, section, "PortNo");
        control_->ActNetworkNumber = ReadInt(ini, section, "NetworkNo");
        control_->ActStationNumber = ReadInt(ini, section, "StationNo");
    } catch (...) {
    }
}
