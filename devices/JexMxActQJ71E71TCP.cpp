/*
 * Fills the QJ71E71 adapter's control from its section: the Ethernet keys including NetworkNo,
 * then the source network and station.
 */
#include "devices/JexMxActQJ71E71TCP.h"

void JexMxActQJ71E71TCP::Setup(const std::string& iniPath, const std::string& section) {
    ReadKeys(iniPath, [&](const JexIniFile& ini) {
        ReadEthernetKeys(ini, section, true);
        control_->ActSourceNetworkNumber = ReadInt(ini, section, "SourceNetworkNo");
        control_->ActSourceStationNumber = ReadInt(ini, section, "SourceStationNo");
        // Port comes last and keeps the control's own port when the section has none.
        ReadPort(ini, section);
    });
}
