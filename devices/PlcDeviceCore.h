#pragma once
// What the in-process MX and OMRON devices share, over their link adapter's interface Control
// (JexMxPlcControl or JexOmronPlcControl): the settings and port map that Open reads, the
// device component that attaches to the port table, the request handlers and their queues, the
// cycle timer and its sleeper, the link's state, the opening and closing of the adapter, and
// both read passes with their T4 watch. Each device class runs its own cycle from these steps
// and adds its status reports and its write pass.
//
// Threads: Open, Stop, Restart and Shutdown run on the owner's (GUI) thread; the handlers on
// the device component's threads; the cycle, and with it the adapter and every member below
// that is not atomic, on the cycle timer's thread (or, with manualCycle, on the caller's).
// The handlers touch only the queues and, in simulation, the published values (under a lock).
#include "common/JexTimer.h"
#include "devices/PlcCycleSleeper.h"
#include "devices/PlcDeviceSettings.h"
#include "devices/PlcOutageLog.h"
#include "devices/PlcPortMap.h"
#include "devices/PlcRequestQueue.h"
#include "server/HandlerGate.h"
#include "server/JexOstrelDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The points at which tests (and benchmarks) replace what a device uses.
template <class Control>
struct PlcDeviceSeams {
    // Makes the adapter of a link type; null when none fits. Empty: the class's own table.
    std::function<std::unique_ptr<Control>(const std::string& linkType)> makeAdapter;
    // The cycle's pauses. Empty: real time.
    std::shared_ptr<PlcCycleSleeper> sleeper;
    // Where log lines go. Empty: the log function (to the log viewer).
    std::function<void(const std::string& logName, const std::string& text, int level)> log;
    // No cycle timer: the cycle runs only when the owner calls it.
    bool manualCycle = false;
};

template <class Control>
class PlcDeviceCore {
public:
    using Seams = PlcDeviceSeams<Control>;
    using AdapterFactory = std::function<std::unique_ptr<Control>(const std::string& linkType)>;

    static constexpr int kBufferWords = 100000;
    // A PLC write shorter than this, or a cycle closer than this to the previous one, is
    // followed by a pause before the reads.
    static constexpr int64_t kQuickWriteMs = 10;
    static constexpr int kPauseBeforeReadsMs = 50;
    // How long destruction waits for the cycle to close the link itself.
    static constexpr int kStopWaitMs = 100;

    PlcDeviceCore(Seams seams, AdapterFactory classAdapters, PlcClassTimeouts& timeouts, const PlcAreaTable& areas);
    ~PlcDeviceCore();
    PlcDeviceCore(const PlcDeviceCore&) = delete;
    PlcDeviceCore& operator=(const PlcDeviceCore&) = delete;

    // --- Open, Stop, Restart, destruction ---

    // Open's shared first steps: false (nothing done) when Open has run before; otherwise keeps
    // the paths, reads the settings (an Interval of 0 or less becomes intervalWhenZero) and the
    // port map, and makes the cycle timer, still off.
    bool BeginOpen(const std::string& iniPath, const std::string& xmlPath, int intervalWhenZero);
    // Makes the device component, names it, attaches the request handlers and opens it. False
    // when another program of the device holds its bus: the device then stays idle, its cycle
    // never started.
    bool OpenComponent();
    // Starts the cycle timer (Interval) with the cycle, which gets the timer as its sender.
    void StartCycle(std::function<void(JexTimer*)> cycle);
    // Asks the cycle to close the link and end; ends its pauses and cuts the pass in progress
    // short (PassCut).
    void Stop();
    // Makes the next cycle open the link again with a new adapter.
    void Restart();
    // Destruction: ends the taking of requests; asks the cycle to stop and, when the cycle can
    // reach its stop step (the link is open), gives it kStopWaitMs to close the link itself;
    // then turns the handlers away, stops the timer (waiting for a cycle in progress), closes an
    // adapter the cycle left open, gives back the requests written but not yet completed
    // (GiveBackWritten) and frees the device component. Runs once.
    void Shutdown();

    // --- Handlers (the device component's threads) ---

    // Single-port set requests; in simulation they become the published values at once.
    void QueuePortSet(const JexOstrelUpdateMap& requests);
    // A block set request of wordLength words (2 bytes each, low byte first) from port.
    void QueueBinarySet(int port, const uint8_t* data, int wordLength);
    // A block read, when port is the first port of a configured block (and the device is no
    // simulator); otherwise completed at once where no publication would answer it.
    void QueueBinaryGet(int port);

    // --- The cycle ---

    // One cycle: the steps both classes take in the same order, with those in which they
    // differ supplied by steps:
    //   OpenLink(JexTimer*)         the link is closed: open it (and report)
    //   PeriodicStatus(int64_t now) the status report when it is due
    //   NoAdapter()                 the link is open but no adapter exists
    //   WritePass(int64_t& elapsed) write the queued requests; elapsed becomes the time of the
    //                               last PLC write (it comes in as the time since the last cycle)
    //   ReadPasses()                both read passes
    //   CycleDone(int64_t start)    the cycle is over
    // An exception ends the cycle, never the timer's thread.
    template <class Steps>
    void RunCycle(JexTimer* sender, Steps& steps) {
        try {
            if (settings_.Simulator) {
                PublishSimulation();
                return;
            }
            if (!Attached()) return;
            if (!plcOpen) {
                steps.OpenLink(sender);
                return;
            }
            const int64_t now = Now();
            steps.PeriodicStatus(now);
            if (!plc) {
                steps.NoAdapter();
                return;
            }
            if (stopRequested) {
                StopLink(sender);
                return;
            }
            if (!connected) {
                ReopenWhenDown(now);
                return;
            }
            int64_t elapsed = Since(now, lastCycleTick);
            steps.WritePass(elapsed);
            // Stopped meanwhile: no reads, and no publishing, which would complete the requests
            // a cut write pass left taken in the port table (a successor device takes them).
            if (stopRequested) return;
            PauseAfterQuickWrite(elapsed);
            lastCycleTick = now;
            steps.ReadPasses();
            steps.CycleDone(now);
        } catch (...) {
            // A failed step ends this cycle only.
        }
    }

    // --- Cycle steps ---
    // The steps that end the cycle for good switch off the timer they are given: the cycle's
    // sender (null when the cycle runs by hand). The cycle never reaches the timer otherwise,
    // since destruction empties the member while it waits for a cycle in progress.

    // The tick count (ms) as a signed 64-bit number.
    static int64_t Now();
    // now - tick; a negative result (the tick count wrapped) also sets tick to 0.
    static int64_t Since(int64_t now, int64_t& tick);
    // Runs call (one PLC call) and gives its duration in ms.
    template <class Call>
    int32_t Timed(Call&& call, int64_t* took) {
        const int64_t start = Now();
        const int32_t result = call();
        *took = Now() - start;
        if (result != 0 && stopRequested) passCut_ = true;
        return result;
    }
    // Once Stop is asked, the pass in progress makes no further read, and no further write
    // after a failed call: over a link whose time-out leaves it open (FINS over UDP) every
    // call to a PLC that went silent waits out its reply time-out, and Stop and destruction
    // wait for the pass. So they wait for one such call at most, while writes to a PLC that
    // answers still go out.
    bool PassCut() const { return passCut_; }

    // What a write pass writes, taken from the queue; until NoteWritten none of its ports
    // counts as written.
    PlcRequestQueue::Writes TakeWrites() {
        PlcRequestQueue::Writes writes = queue_.TakeWrites();
        for (const auto& [port, value] : writes.words) written_.erase(port);
        return writes;
    }
    // A block request done with, written to the equipment or not (a failed or refused one is not
    // tried again): the marks of its write-only ports go, since no read ever publishes those.
    void NoteBlockDone(int port, size_t words) {
        if (component_) component_->ReleaseBlockWritten(port, static_cast<int>(words));
    }
    // The same for blocks that go unwritten: those left in a pass cut short, or in the queue
    // when the device ends or finds no link type.
    void NoteBlocksDone(const std::map<int, std::string>& blocks) {
        for (const auto& [port, bytes] : blocks) NoteBlockDone(port, bytes.size() / 2);
    }
    // The single-port requests a random write has just carried out (port -> value). A device
    // that ends gives back those that no read has completed yet (Shutdown).
    void NoteWritten(const std::vector<std::pair<int, int>>& words) {
        for (const auto& [port, value] : words) written_[port] = value;
    }

    // Simulation: publishes the simulated values.
    void PublishSimulation();
    // The device component has attached to the port table.
    bool Attached() const;
    // Closes and deletes the adapter, makes the one of LinkType, sets it up, opens it (with
    // its two log lines and the code as error code) and sets the link state. nullopt when no
    // adapter fits LinkType: the cycle is then off for good and the waiting requests dropped.
    std::optional<int32_t> OpenAdapter(JexTimer* cycleTimer);
    // The stop step: closes and deletes the adapter, marks the device stopped and ends the
    // cycle for good.
    void StopLink(JexTimer* cycleTimer);
    // The link is down: after T5 ms since the last connected cycle it is reopened.
    void ReopenWhenDown(int64_t now);
    // Pauses before the reads when the last write (or the gap to the last cycle) was quick.
    void PauseAfterQuickWrite(int64_t elapsed);
    // Reads every configured block that is not write-only into the published values, watching
    // for a run of failures (T4), and publishes them. Once Stop is asked it reads no more.
    void ProcessDeviceBlocks();
    // Reads the requested blocks once and publishes their values; withT3 logs a slow read.
    // Once Stop is asked it reads no more.
    void ReadBackBlocks(bool withT3);

    // The adapter's result as the device's error code in the port table.
    void StoreErrorCode(int32_t code);
    // A line of the device's log; while the link is down, repeats are held back (PlcOutageLog).
    // key: the text without what it measured (empty: the text).
    void Log(const std::string& text, int level, const std::string& key = {}) const;
    // A slow call: what + detail + " Time=" + took. Its repeats are told apart by what and,
    // with detailInKey, the detail (a port; not the list a random write wrote, which changes
    // with the clients' requests and may be long).
    void LogTimeout(const char* what, const std::string& detail, int64_t took, bool detailInKey = true) const;
    void Pause(int ms) { sleeper_->Sleep(ms); }

    // --- State ---

    const PlcDeviceSettings& Settings() const { return settings_; }
    const PlcPortMap& PortMap() const { return portMap_; }
    const PlcClassTimeouts& Timeouts() const { return timeouts_; }
    JexOstrelDevice* Component() const { return component_.get(); }
    PlcRequestQueue& Queue() { return queue_; }
    const std::string& IniPath() const { return iniPath_; }
    // The cycle timer is on (with manualCycle: would be).
    bool CycleEnabled() const { return cycleEnabled_; }
    // Times the handlers (or Stop, Restart, destruction) woke the cycle.
    int CycleWakes() const { return wakes_; }

    std::atomic<bool> plcOpen{false};       // an adapter was made and opened; false: reopen
    std::atomic<bool> connected{false};     // the link is up
    std::atomic<bool> warning{false};       // the last PLC operation failed
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopped{false};       // the cycle has closed the link and ended

    // The cycle's own (its thread only).
    std::unique_ptr<Control> plc;
    int64_t lastCycleTick = 0;   // start of the last connected cycle
    int64_t lastStatusTick = 0;  // the last periodic status
    bool readErrorActive = false;
    int64_t readErrorSince = 0;
    std::vector<int32_t> wordBuffer;  // kBufferWords words

private:
    void WakeCycle();
    void DisableCycle(JexTimer* cycleTimer, bool clearHandler);
    void CloseAdapter();
    void LogReadError(int32_t code) const;
    // The words of one block of a read in wordBuffer into values.
    void Decode(const PlcBlockData& block, std::map<int, int>& values) const;
    // After T4: every port of every block gets the value (bit ports 0 or 1).
    void ResetValues(int value);
    // Lines to the log seam, or to the log function.
    void Send(const std::string& logName, const std::string& text, int level) const;
    bool HasReadableBlocks() const;
    void GiveBackWritten();

    Seams seams_;
    mutable PlcOutageLog outage_;
    PlcClassTimeouts& timeouts_;
    const PlcAreaTable& areas_;
    std::shared_ptr<PlcCycleSleeper> sleeper_;

    bool passCut_ = false;  // the cycle's own: see PassCut
    std::atomic<bool> opened_{false};
    std::atomic<bool> shutDown_{false};
    std::atomic<bool> noAdapter_{false};
    std::atomic<bool> cycleEnabled_{false};
    std::atomic<int> wakes_{0};
    std::string iniPath_;
    std::string xmlPath_;
    PlcDeviceSettings settings_;
    PlcPortMap portMap_;
    PlcRequestQueue queue_;
    // The cycle's own: port -> value of the single-port requests written, for each port the
    // last one taken.
    JexOstrelUpdateMap written_;

    // The published values: written by the read passes, and by the handlers in simulation.
    std::mutex valuesLock_;
    std::map<int, int> portValues_;

    ostrel::HandlerGate gate_;
    std::unique_ptr<JexOstrelDevice> component_;
    std::unique_ptr<JexTimer> timer_;
};
