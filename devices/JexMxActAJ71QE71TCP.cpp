/*
 * Reads the same keys as the AJ71E71 adapter, but passes true to ReadEthernetKeys.
 */
#include "devices/JexMxActAJ71QE71TCP.h"

void JexMxActAJ71QE71TCP::Setup(const std::string& iniPath, const std::string& section) {
    ReadKeys(iniPath, [&](const JexIniFile& ini) {
        ReadEthernetKeys(ini, section, true);
        ReadPort(ini, section);
    });
}
