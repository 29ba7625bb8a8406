#pragma once
// What an in-process PLC device reads from section "Config" of its settings file, and the
// time-outs that every device of one class shares.
#include <atomic>
#include <string>

// "T1" to "T5" and "T4AfterValue", held once per device class: every Open of a device of the
// class overwrites them, so the device opened last sets them for all. 0 until then.
struct PlcClassTimeouts {
    std::atomic<int> T1{0};           // ms: a longer block write is logged
    std::atomic<int> T2{0};           // ms: a longer random write is logged
    std::atomic<int> T3{0};           // ms: a longer block read is logged
    std::atomic<int> T4{0};           // ms: block reads failing this long take the link down
    std::atomic<int> T4AfterValue{0}; // the value every port then gets; -1 keeps the last values
    std::atomic<int> T5{0};           // ms: a link that is down is reopened after this long
};

// One device's own settings.
struct PlcDeviceSettings {
    int DeviceId = 0;
    std::string DeviceName;
    std::string ServerName;
    bool Simulator = false;
    std::string LinkType;  // upper-cased
    int Interval = 0;      // cycle period, ms
    std::string logName;   // ServerName + "_" + DeviceName
};

// Reads "Config" of the settings file with the defaults and clamps of the devices; the
// time-outs go to the class's set. An Interval of 0 or less becomes intervalWhenZero.
PlcDeviceSettings ReadPlcDeviceSettings(const std::string& iniPath, int intervalWhenZero, PlcClassTimeouts& timeouts);
