/*
 * Fills the AJ71E71 control from its settings section: the Ethernet keys, read with the flag
 * false, then the port.
 */
#include "devices/JexMxActAJ71E71TCP.h"

void JexMxActAJ71E71TCP::Setup(const std::string& iniPath, const std::string& section) {
    ReadKeys(iniPath, [&](const JexIniFile& ini) {
        ReadEthernetKeys(ini, section, false);
        ReadPort(ini, section);
    });
}
