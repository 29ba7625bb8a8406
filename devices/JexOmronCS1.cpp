/*
 * Gives the CS1-family adapter its control's area codes, and writes single words through the
 * setter named for each area.
 */
#include "devices/JexOmronCS1.h"

using plc::TSYSMAC_CS1;

JexOmronCS1::JexOmronCS1() { StoreAreaCodes(TSYSMAC_CS1::kAreaCodes); }

int32_t JexOmronCS1::WriteRandom(const JexOmronAreaWords& words) {
    // "LR" and "TIMCNT" have no setter here, so words under those names make the result -1 unless
    // a write fails first.
    static const NamedSetter kSetters[] = {
        {"AR", &TSYSMAC_CS1::set_AR}, {"HR", &TSYSMAC_CS1::set_HR}, {"TIM", &TSYSMAC_CS1::set_TIM},
        {"CNT", &TSYSMAC_CS1::set_CNT}, {"CIO", &TSYSMAC_CS1::set_CIO}, {"WR", &TSYSMAC_CS1::set_WR},
        {"DM", &TSYSMAC_CS1::set_DM},
    };
    return WriteWithSetters(words, kSetters);
}
