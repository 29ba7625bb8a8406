#pragma once
// An in-process device of type "OMRON": an OMRON SYSMAC PLC reached through one of the OMRON
// link adapters (JexOmronPlcControl), doing for its device what a device program does.
//
// Life cycle, settings, port map and threads as the MX device (JexOstrelDeviceMx.h), with the
// class's own time-outs and areas (word areas only). Its cycle differs from the MX one:
//   a failed open is not followed by a pause, and the open does not restart the link's clock,
//   so a PLC that is off is tried again every second cycle;
//   the status goes out only through the device component (no cycle time), at every open
//   attempt and when more than 30 s have passed since the last one;
//   block requests go one by one by area writes (a failed one is logged and the pass goes on;
//   one for a port that is not mapped is dropped silently), single-port requests by one random
//   write grouped by area (a later request for the same address wins);
//   no cycle time is recorded.
#include "devices/JexOmronPlcControl.h"
#include "devices/PlcDeviceCore.h"

#include <cstdint>
#include <memory>
#include <string>

class JexOstrelDeviceOmron {
public:
    using PortData = PlcPortData;
    using BlockData = PlcBlockData;
    using Seams = PlcDeviceSeams<JexOmronPlcControl>;

    static constexpr int kIntervalWhenZero = 100;
    // The periodic status comes when more than this has passed since the last one.
    static constexpr int64_t kStatusIntervalMs = 30000;

    JexOstrelDeviceOmron();
    explicit JexOstrelDeviceOmron(Seams seams);
    virtual ~JexOstrelDeviceOmron();
    JexOstrelDeviceOmron(const JexOstrelDeviceOmron&) = delete;
    JexOstrelDeviceOmron& operator=(const JexOstrelDeviceOmron&) = delete;

    // As the MX device's: settings, port map, start; idle when another program holds its bus.
    void Open(const std::string& iniPath, const std::string& xmlPath);
    void Stop();
    void Restart();

    void OnCycleTimer(JexTimer* Sender);
    void HandlePortSetRequest(JexOstrelDevice* Sender, JexOstrelUpdateMap& requests);
    void HandleBinarySetRequest(JexOstrelDevice* Sender, int Port, const uint8_t* Data, int WordLength);
    void HandleBinaryGetRequest(JexOstrelDevice* Sender, int Index);
    void ProcessDeviceBlocks();
    void ReadBackBlocks();

    // The adapter of a link type ("C", "CS1", "CV"); null for any other.
    static std::unique_ptr<JexOmronPlcControl> CreateAdapter(const std::string& linkType);
    static const PlcClassTimeouts& ClassTimeouts();

    // --- State, for views and tests ---
    const PlcDeviceSettings& Settings() const { return core_.Settings(); }
    PortData Port(int port) const { return core_.PortMap().Port(port); }
    const std::map<std::string, BlockData>& Blocks() const { return core_.PortMap().Blocks(); }
    // The device component has attached to the port table (the cycle waits for it).
    bool GetAttached() const { return core_.Attached(); }
    // Another program of this device holds its bus: this one stays idle (see Open).
    bool BusTaken() const { return core_.Component() && core_.Component()->BusTaken(); }
    bool GetConnected() const { return core_.connected; }
    bool GetWarning() const { return core_.warning; }
    bool GetPlcOpen() const { return core_.plcOpen; }
    bool GetStopped() const { return core_.stopped; }
    bool CycleEnabled() const { return core_.CycleEnabled(); }
    int CycleWakes() const { return core_.CycleWakes(); }

private:
    // The cycle's own steps (PlcDeviceCore::RunCycle).
    friend class PlcDeviceCore<JexOmronPlcControl>;
    void OpenLink(JexTimer* cycleTimer);
    // When more than kStatusIntervalMs have passed.
    void PeriodicStatus(int64_t now);
    void NoAdapter() {}
    // Block requests one by one by area writes, single-port requests by one random write
    // grouped by area.
    void WritePass(int64_t& elapsed);
    void ReadPasses();
    void CycleDone(int64_t) {}
    void UpdateStatus();

    PlcDeviceCore<JexOmronPlcControl> core_;
};
