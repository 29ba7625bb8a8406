#pragma once
// The MX link adapter of LinkType "CC": reads "CPUType", "PortNo", "NetworkNo", "StationNo" from
// its section of the settings file into its control. The control needs a board this machine does
// not have: it opens with plc::kLinkKindUnavailable.
#include "devices/JexMxPlcTemplate.h"
#include "platform/plc/ActControls.h"

class JexMxActCCBD : public JexMxPlcTemplate<plc::TActCCBD> {
public:
    void Setup(const std::string& iniPath, const std::string& section) override;
};
