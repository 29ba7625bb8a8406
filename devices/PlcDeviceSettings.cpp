/*
 * Reads section Config of a device's settings file into the device's own settings and the class's
 * shared time-outs, clamping each time-out to its allowed range. Everything that is read after the
 * try block (logName and the Interval fallback) runs whether or not reading failed partway.
 */
#include "devices/PlcDeviceSettings.h"

#include "common/JexIniFile.h"
#include "common/StringUtils.h"

namespace {

constexpr const char* kSection = "Config";

// A value not above the bound gets the fallback rather than the bound: a T4 of 500 gives 1000, and
// a T1 of 0 gives 200.
int AtLeastOr(int value, int above, int otherwise) { return value > above ? value : otherwise; }

} // namespace

PlcDeviceSettings ReadPlcDeviceSettings(const std::string& iniPath, int intervalWhenZero, PlcClassTimeouts& timeouts) {
    PlcDeviceSettings settings;
    try {
        const JexIniFile ini(iniPath);
        auto number = [&](const char* key, const char* defaultValue) {
            return AtoL(ini.ReadString(kSection, key, defaultValue));
        };
        settings.DeviceId = number("DeviceId", "0");
        settings.DeviceName = ini.ReadString(kSection, "DeviceName", "");
        settings.ServerName = ini.ReadString(kSection, "ServerName", "");
        settings.Simulator = number("Simulator", "0") != 0;
        settings.LinkType = UpperCase(ini.ReadString(kSection, "LinkType", ""));
        settings.Interval = number("Interval", "200");
        timeouts.T1 = AtLeastOr(number("T1", "200"), 0, 200);
        timeouts.T2 = AtLeastOr(number("T2", "200"), 0, 200);
        timeouts.T3 = AtLeastOr(number("T3", "200"), 0, 200);
        timeouts.T4 = AtLeastOr(number("T4", "30000"), 1000, 1000);
        const int afterValue = number("T4AfterValue", "-1");
        // Anything outside -1 to 65535 falls back to -1, which keeps the last values.
        timeouts.T4AfterValue = afterValue < -1 || afterValue > 65535 ? -1 : afterValue;
        timeouts.T5 = AtLeastOr(number("T5", "30000"), 1000, 1000);
    } catch (...) {
        // The settings read so far keep their values.
    }
    settings.logName = settings.ServerName + "_" + settings.DeviceName;
    // This runs after the catch, so a file that fails before Interval is read leaves the struct's
    // 0 here and gives intervalWhenZero.
    if (settings.Interval <= 0) settings.Interval = intervalWhenZero;
    return settings;
}
