#pragma once
// The device texts of the OMRON adapters, "DM" followed by a word number and so on, and the
// hexadecimal text in which the controls carry words.
#include <cstdint>
#include <string>

enum class JexOmronArea { kCIO, kWR, kDM, kAR, kA, kCNT, kG, kHR, kLR, kTIMCNT, kTIM, kExDM };

struct JexOmronDeviceText {
    JexOmronArea area = JexOmronArea::kDM;
    int bank = 0;        // extended DM only: 0 to 7, 10 to 15
    int32_t word = 0;    // the number after the area name (decimal, or hexadecimal after "0x")
};

// Area and word of a device text. Area names are compared case-sensitively, in the order CIO,
// WR, DM, AR, A, CNT, G, HR, LR, TIMCNT, TIM, so the first that starts the text wins; then the
// extended DM form E<bank>DM with bank 0-7 or A-F (10-15). False when none matches, and for a
// text of three characters or fewer.
bool ParseOmronDeviceText(const std::string& text, JexOmronDeviceText* parsed);

// Words of the controls' text, four hexadecimal digits each, into buffer: group i becomes
// element i (a group holding any other character gives 0). False, with nothing stored, when
// the text holds fewer than count x 4 characters.
bool DecodeOmronWords(const std::string& text, int32_t count, int32_t* buffer);
