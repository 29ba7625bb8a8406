#pragma once
// An in-process device of type "MX": a Mitsubishi PLC reached through one of the MX link
// adapters (JexMxPlcControl), doing for its device what a device program does.
//
// The supervisor creates it without arguments, opens it with the paths of the device's
// settings file and block file, and later stops, restarts and deletes it. Open reads section
// "Config" of the settings file (the class-wide time-outs "T1" to "T5" and "T4AfterValue"
// included: the MX device opened last sets them for all), maps the ports of the block file
// to PLC addresses, attaches to the port table as the owner of the device's ports and starts
// the cycle, which runs every Interval ms (at once when a request arrives):
//   open the link when needed (a failed open pauses the cycle 10 s) and report the status,
//   then every 1000 ms or more: the device component's "DeviceStatusUpdate" followed by the
//   device's own one with the average cycle time on the device bus;
//   honour Stop; reopen a link that has been down for T5 ms;
//   write the queued requests: every block request by a block write (a bit-area block packed
//   16 values to a word), all single-port requests of the cycle by one random write;
//   pause 50 ms when the write (or the gap to the last cycle) was under 10 ms;
//   read every configured block and publish the values, taking the link down when the reads
//   have failed for T4 ms; read the blocks asked for by "BinaryGetRequest"; record the time.
// With "Simulator" set no link is opened: set requests become the published values.
//
// Threads: Open, Stop, Restart and destruction on the supervisor's (GUI) thread; the
// handlers on the device component's threads; the cycle and the adapter on the cycle timer's
// thread. Destruction waits for a cycle in progress (at most a PLC call's reply time-out), so
// it never frees what the cycle uses, and closes an adapter the cycle left open.
#include "devices/JexMxPlcControl.h"
#include "devices/PlcDeviceCore.h"
#include "transport/JexMmfEventBusProvider.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JexOstrelDeviceMx {
public:
    using PortData = PlcPortData;
    using BlockData = PlcBlockData;
    using Seams = PlcDeviceSeams<JexMxPlcControl>;

    // Interval given to an "Interval" of 0 or less.
    static constexpr int kIntervalWhenZero = 10;
    static constexpr int64_t kStatusIntervalMs = 1000;
    static constexpr int kFailedOpenPauseMs = 10000;
    static constexpr size_t kCycleTimesKept = 50;

    JexOstrelDeviceMx();
    // With test seams in place of the adapter table, the sleeper, the log or the timer.
    explicit JexOstrelDeviceMx(Seams seams);
    virtual ~JexOstrelDeviceMx();
    JexOstrelDeviceMx(const JexOstrelDeviceMx&) = delete;
    JexOstrelDeviceMx& operator=(const JexOstrelDeviceMx&) = delete;

    // Reads the settings and the port map and starts the device; only the first call acts. A
    // device whose bus another program of it holds stays idle (BusTaken).
    void Open(const std::string& iniPath, const std::string& xmlPath);
    // Asks the cycle to close the link and end (it does so when it finds the link opened).
    void Stop();
    // Makes the next cycle close the link and open it again with a new adapter.
    void Restart();

    // One cycle. Sender: the cycle timer, or null when run by hand.
    void OnCycleTimer(JexTimer* Sender);
    // The device component's events.
    void HandlePortSetRequest(JexOstrelDevice* Sender, JexOstrelUpdateMap& requests);
    void HandleBinarySetRequest(JexOstrelDevice* Sender, int Port, const uint8_t* Data, int WordLength);
    void HandleBinaryGetRequest(JexOstrelDevice* Sender, int Index);
    // The component's status, then the device's own with the cycle time.
    void SendDeviceStatus(bool connected, bool warning, int cycleTime);
    // The truncated average of the kept cycle times; 0 without any.
    int GetAverageCycleTime();
    // The two read passes of the cycle.
    void ProcessDeviceBlocks();
    void ReadBackBlocks();

    // The adapter of a link type ("EASYIF", "QJ71E71", "AJ71QE71", "AJ71E71", "MNETH", "MNETG",
    // "CC"); null for any other.
    static std::unique_ptr<JexMxPlcControl> CreateAdapter(const std::string& linkType);
    // The class-wide time-outs.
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
    friend class PlcDeviceCore<JexMxPlcControl>;
    // Opens the link and reports; a failed open pauses the cycle.
    void OpenLink(JexTimer* cycleTimer);
    // Every kStatusIntervalMs or more.
    void PeriodicStatus(int64_t now);
    void NoAdapter();
    // Block requests by block writes, single-port requests by one random write.
    void WritePass(int64_t& elapsed);
    // One block request; the result of its last PLC call, -1 when refused.
    int32_t WriteBlock(int port, const std::string& bytes, int64_t& elapsed);
    int32_t WriteBitBlock(const PortData& first, const std::string& bytes, int64_t& elapsed);
    void ReadPasses();
    // Records the cycle's time.
    void CycleDone(int64_t cycleStart);

    PlcDeviceCore<JexMxPlcControl> core_;
    const JexXmlItem statusTemplate_;
    std::unique_ptr<JexMmfEventBusProvider> statusBus_;
    std::mutex cycleTimesLock_;
    std::deque<int> cycleTimes_;
    std::vector<int32_t> blockBuffer_;
};
