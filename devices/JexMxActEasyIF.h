#pragma once
// The MX link adapter of LinkType "EASYIF": reads "LogicalStationNumber" from its section of the
// settings file into its control. Its control looks the logical station up in "MxStations.ini" of
// the settings file's folder.
#include "devices/JexMxPlcTemplate.h"
#include "platform/plc/ActControls.h"

class JexMxActEasyIF : public JexMxPlcTemplate<plc::TActEasyIF> {
public:
    void Setup(const std::string& iniPath, const std::string& section) override;
};
