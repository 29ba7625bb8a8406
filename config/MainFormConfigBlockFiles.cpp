// The per-device block files "<NAME>.xml" that bind port ranges to device addresses.
#include "config/MainFormConfig.h"

// Until block files are read, every range keeps the record read from the server file.
void MainFormConfig::LoadBlockFiles() {}

void MainFormConfig::SaveBlockFile(const std::string& /*deviceName*/,
                                   const std::string& /*deviceType*/,
                                   const std::map<int, DevicePortData>& /*ports*/) {}
