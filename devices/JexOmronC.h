#pragma once
// The OMRON adapter of link type "C", over the TSYSMAC_C control.
#include "devices/JexOmronPlcTemplate.h"
#include "platform/plc/SysmacControls.h"

class JexOmronC : public JexOmronPlcTemplate<plc::TSYSMAC_C> {
public:
    JexOmronC();
    int32_t WriteRandom(const JexOmronAreaWords& words) override;
};
