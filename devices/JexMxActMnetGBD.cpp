/*
 * Reads the board keys into the MNETG control, then sets its through-network type to 0.
 */
#include "devices/JexMxActMnetGBD.h"

void JexMxActMnetGBD::Setup(const std::string& iniPath, const std::string& section) {
    ReadKeys(iniPath, [&](const JexIniFile& ini) {
        ReadBoardKeys(ini, section);
        control_->ActThroughNetworkType = 0;
    });
}
