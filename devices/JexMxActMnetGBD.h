#pragma once
// The MX link adapter of LinkType "MNETG": reads "CPUType", "PortNo", "NetworkNo", "StationNo"
// from its section of the settings file into its control. ActThroughNetworkType is set to 0
// whatever the file says. The control needs a board this machine does not have: it opens with
// plc::kLinkKindUnavailable.
#include "devices/JexMxPlcTemplate.h"
#include "platform/plc/ActControls.h"

class JexMxActMnetGBD : public JexMxPlcTemplate<plc::TActMnetGBD> {
public:
    void Setup(const std::string& iniPath, const std::string& section) override;
};
