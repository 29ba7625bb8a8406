#pragma once
// The OMRON adapter of link type "CV", over the TSYSMAC_CV control.
#include "devices/JexOmronPlcTemplate.h"
#include "platform/plc/SysmacControls.h"

class JexOmronCV : public JexOmronPlcTemplate<plc::TSYSMAC_CV> {
public:
    JexOmronCV();
    int32_t WriteRandom(const JexOmronAreaWords& words) override;
};
