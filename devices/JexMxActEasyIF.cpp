#include "devices/JexMxActEasyIF.h"

#include "common/FileUtils.h"
#include "config/ConfigFolder.h"

void JexMxActEasyIF::Setup(const std::string& iniPath, const std::string& section) {
    // A key that cannot be set ends the reading; the keys set before it keep their values.
    try {
        const JexIniFile ini(iniPath);
        control_->ActLogicalStationNumber = ReadInt(ini, section, "LogicalStationNumber");
        control_->SetStationTableFile(OsPath(config::ResolveConfigFile(ExtractFilePath(iniPath), "MxStations.ini")));
    } catch (...) {
    }
}
