/*
 * Sets the EasyIF control's logical station and points it at the station table beside the settings
 * file.
 */
#include "devices/JexMxActEasyIF.h"

#include "common/FileUtils.h"
#include "config/ConfigFolder.h"

void JexMxActEasyIF::Setup(const std::string& iniPath, const std::string& section) {
    ReadKeys(iniPath, [&](const JexIniFile& ini) {
        control_->ActLogicalStationNumber = ReadInt(ini, section, "LogicalStationNumber");
        // The table is resolved in the folder of the settings file, not a fixed folder.
        control_->SetStationTableFile(OsPath(config::ResolveConfigFile(ExtractFilePath(iniPath), config::kMxStationsFileName)));
    });
}
