#pragma once
// The MX link adapter of LinkType "AJ71E71": reads "IP", "CPUType", "StationNo" from its section
// of the settings file into its control. A hand-set "Port" in the section gives the module's TCP
// port (else the control's default).
#include "devices/JexMxPlcTemplate.h"
#include "platform/plc/ActControls.h"

class JexMxActAJ71E71TCP : public JexMxPlcTemplate<plc::TActAJ71E71TCP> {
public:
    void Setup(const std::string& iniPath, const std::string& section) override;
};
