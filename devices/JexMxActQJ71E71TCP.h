#pragma once
// The MX link adapter of LinkType "QJ71E71": reads "IP", "CPUType", "NetworkNo", "StationNo",
// "SourceNetworkNo", "SourceStationNo" from its section of the settings file into its control. A
// hand-set "Port" in the section gives the module's TCP port (else the control's default).
#include "devices/JexMxPlcTemplate.h"
#include "platform/plc/ActControls.h"

class JexMxActQJ71E71TCP : public JexMxPlcTemplate<plc::TActQJ71E71TCP> {
public:
    void Setup(const std::string& iniPath, const std::string& section) override;
};
