// The per-device settings files "<NAME>.ini".
#include "config/MainFormConfig.h"

// Until settings files are read, no device has an entry in deviceConfigs.
void MainFormConfig::LoadDeviceConfig() {}

void MainFormConfig::SaveDeviceConfig() {}
