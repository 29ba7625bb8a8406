/*
 * Gives the C-family adapter its control's area codes, and writes single words through the setter
 * named for each area.
 */
#include "devices/JexOmronC.h"

using plc::TSYSMAC_C;

JexOmronC::JexOmronC() { StoreAreaCodes(TSYSMAC_C::kAreaCodes); }

int32_t JexOmronC::WriteRandom(const JexOmronAreaWords& words) {
    // Extended DM banks need no entry here, since WriteWithSetters sends them to set_ExDM; "TIM"
    // or "CNT" alone makes the result -1.
    static const NamedSetter kSetters[] = {
        {"AR", &TSYSMAC_C::set_AR}, {"HR", &TSYSMAC_C::set_HR}, {"LR", &TSYSMAC_C::set_LR},
        {"TIMCNT", &TSYSMAC_C::set_TIMCNT}, {"CIO", &TSYSMAC_C::set_CIO}, {"DM", &TSYSMAC_C::set_DM},
    };
    return WriteWithSetters(words, kSetters);
}
