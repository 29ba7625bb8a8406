#pragma once
// One device's settings from its "<NAME>.ini" file, with the supervisor's state for it.
// The fields arrive with the settings-file reader and writer.

struct DeviceConfigData {
    DeviceConfigData() = default;
};
