/*
 * Fills the board adapter's control from its settings section's board keys.
 */
#include "devices/JexMxActMnetHBD.h"

void JexMxActMnetHBD::Setup(const std::string& iniPath, const std::string& section) {
    ReadKeys(iniPath, [&](const JexIniFile& ini) { ReadBoardKeys(ini, section); });
}
