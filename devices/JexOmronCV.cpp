/*
 * Gives the CV-family adapter its control's area codes, and writes single words through the setter
 * named for each area.
 */
#include "devices/JexOmronCV.h"

using plc::TSYSMAC_CV;

JexOmronCV::JexOmronCV() { StoreAreaCodes(TSYSMAC_CV::kAreaCodes); }

int32_t JexOmronCV::WriteRandom(const JexOmronAreaWords& words) {
    // The CV control takes "A" and "G" instead of "AR" and "HR"; any other unlisted name makes the
    // result -1.
    static const NamedSetter kSetters[] = {
        {"A", &TSYSMAC_CV::set_A}, {"G", &TSYSMAC_CV::set_G}, {"TIM", &TSYSMAC_CV::set_TIM},
        {"CNT", &TSYSMAC_CV::set_CNT}, {"CIO", &TSYSMAC_CV::set_CIO}, {"DM", &TSYSMAC_CV::set_DM},
    };
    return WriteWithSetters(words, kSetters);
}
