/*
 * Parses device texts into area, bank and word by trying prefixes in table order before the
 * extended DM form, and decodes the controls' four-digit hexadecimal groups into words.
 */
#include "devices/JexOmronDeviceText.h"

#include "common/StringUtils.h"

namespace {

struct Prefix {
    const char* name;
    JexOmronArea area;
};

// The order matters: "AR" before "A", "TIMCNT" before "TIM".
constexpr Prefix kPrefixes[] = {
    {"CIO", JexOmronArea::kCIO}, {"WR", JexOmronArea::kWR},   {"DM", JexOmronArea::kDM},
    {"AR", JexOmronArea::kAR},   {"A", JexOmronArea::kA},     {"CNT", JexOmronArea::kCNT},
    {"G", JexOmronArea::kG},     {"HR", JexOmronArea::kHR},   {"LR", JexOmronArea::kLR},
    {"TIMCNT", JexOmronArea::kTIMCNT}, {"TIM", JexOmronArea::kTIM},
};

// '0'-'7' give banks 0-7 and 'A'-'F' give 10-15; '8', '9' and lowercase letters give -1, which
// rejects the text.
int BankOf(char c) {
    if (c >= '0' && c <= '7') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool ParseOmronDeviceText(const std::string& text, JexOmronDeviceText* parsed) {
    // The extended DM check reads text[0] to text[3], so four characters are the minimum; "DM1" is
    // refused even though it starts with an area name.
    if (text.size() <= 3) return false;
    for (const Prefix& prefix : kPrefixes) {
        const std::string name = prefix.name;
        if (text.compare(0, name.size(), name) == 0) {
            parsed->area = prefix.area;
            parsed->bank = 0;
            // "AR12" stops at "AR" before "A" is tried, giving word 12.
            parsed->word = StrToInt(text.substr(name.size()));
            return true;
        }
    }
    const int bank = BankOf(text[1]);
    if (text[0] != 'E' || text[2] != 'D' || text[3] != 'M' || bank < 0) return false;
    parsed->area = JexOmronArea::kExDM;
    parsed->bank = bank;
    // "E3DM100" gives bank 3 and word 100; "EBDM5" gives bank 11.
    parsed->word = StrToInt(text.substr(4));
    return true;
}

bool DecodeOmronWords(const std::string& text, int32_t count, int32_t* buffer) {
    // Nothing is stored for a count of zero or less, yet the call succeeds.
    if (count <= 0) return true;
    // Ten characters hold two groups, so a count of 3 is refused before anything is written.
    if (text.size() / 4 < static_cast<size_t>(count)) return false;
    // "00FF" becomes 255.
    for (int32_t i = 0; i < count; ++i) buffer[i] = StrToInt("0x" + text.substr(4 * static_cast<size_t>(i), 4));
    return true;
}
