#pragma once
// The OMRON adapter of link type "CS1", over the TSYSMAC_CS1 control.
#include "devices/JexOmronPlcTemplate.h"
#include "platform/plc/SysmacControls.h"

class JexOmronCS1 : public JexOmronPlcTemplate<plc::TSYSMAC_CS1> {
public:
    JexOmronCS1();
    int32_t WriteRandom(const JexOmronAreaWords& words) override;
};
