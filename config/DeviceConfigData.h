#pragma once
// One device's settings from its "<NAME>.ini" file, with the supervisor's state for it.
#include <cstdint>
#include <set>
#include <string>

struct DeviceConfigData {
    std::string LinkType;  // "EasyIF" for MX, "Others" for types without link settings
    int32_t Interval = 200;  // cycle interval, ms
    bool External = false;   // runs as an external program
    bool Simulator = false;
    bool AutoRestart = false;
    bool Restarted = false;       // supervision: started or restarted since last seen offline
    int32_t TimeoutValue = 0;     // watchdog time-out, s; never below 1 once read
    uint64_t LastStartTick = 0;   // supervision: tick of the program's last start
    std::set<double> AutoRestartHours;     // daily restart times in hours (9.5 = 09:30)
    std::set<double> PendingRestartHours;  // supervision: today's restarts still to come
    int32_t RestartDay = 0;       // supervision: date (yyyymmdd) PendingRestartHours was filled for
    int32_t LogicalStationNumber = 0;  // MX
    int32_t NetID = 0;                 // OMRON
    int32_t UnitID = 0;
    int32_t NodeID = 0;
    std::string OpcMachineName;        // OPC
    std::string OpcServerName;
    int32_t ComPort = 0;               // DCON, MODBUS RTU
    int32_t BaudRate = 0;
    int32_t Parity = 0;    // 0 none, 1 odd, 2 even
    int32_t DataBit = 0;   // 5 to 8
    int32_t StopBit = 0;   // 0 one, 1 one and a half, 2 two
    std::string IP;        // MODBUS TCP
    std::string Port;      // MODBUS TCP, kept as text

    DeviceConfigData() = default;
    bool operator==(const DeviceConfigData&) const = default;
};
