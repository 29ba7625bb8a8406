// The in-process MX device against the MC simulator program (a real process on 127.0.0.1):
// - a client's set to the simulator's register, end to end through the port table and the
//   device's cycle on its own timer; goal: two cycles at most ("cycles" = latency / Interval);
// - one read pass of N blocks of 100 words, beside N bare McClient reads of 100 words, in the
//   same run; goal: within 1.15 times the bare reads. The last row has the two take turns.
#include "bench/SimulatorProcess.h"
#include "common/JexIniFile.h"
#include "devices/JexOstrelDeviceMx.h"
#include "platform/plc/McClient.h"
#include "platform/plc/PlcLinkResult.h"
#include "server/JexOstrelClient.h"
#include "server/OstrelPortTable.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::SimulatorProcess;
using Clock = std::chrono::steady_clock;

constexpr int kIntervalMs = 100;
constexpr int kBlockWords = 100;

std::string UniqueName(const char* role) {
    static std::atomic<int> counter{0};
    return std::string("BENCH_") + role + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A server's port table with the input ports of one MX device (id 1) from port 0, 100 to a
// block at D0, D100, ..., and one write-only output port (kSetPort at D60000) for the sets;
// the device's files in a folder of their own, its station the simulator.
class DeviceSetup {
public:
    DeviceSetup(int blocks, bool manualCycle) : simulator_("MxPlcSimulator", {}) {
        char folder[] = "/tmp/plc_device_cycle_XXXXXX";
        if (!mkdtemp(folder) || simulator_.Port() == 0) return;
        folder_ = std::string(folder) + "/";

        std::vector<ostrel::TablePort> ports;
        std::string xml = "<PLC><Input>";
        for (int b = 0; b < blocks; ++b) {
            xml += "<Block Device=\"D\" Address=\"" + std::to_string(b * kBlockWords) + "\" Port=\"" +
                   std::to_string(b * kBlockWords) + "\" Extension=\"" + std::to_string(kBlockWords) + "\"/>";
            for (int k = 0; k < kBlockWords; ++k) ports.push_back({b * kBlockWords + k, 1, true, false});
        }
        xml += "</Input><Output><Block Device=\"D\" Address=\"60000\" Port=\"99999\" Extension=\"1\" WriteOnly=\"1\"/>"
               "</Output></PLC>";
        ports.push_back({kSetPort, 1, false, true});
        std::ofstream(folder_ + "PLC.xml") << xml;

        const JexIniFile ini(folder_ + "PLC.ini");
        ini.WriteString("Config", "DeviceId", "1");
        ini.WriteString("Config", "DeviceName", "PLC");
        ini.WriteString("Config", "ServerName", server_);
        ini.WriteString("Config", "Interval", std::to_string(kIntervalMs));
        ini.WriteString("Config", "LinkType", "EasyIF");
        ini.WriteString("EasyIF", "LogicalStationNumber", "1");
        const JexIniFile stations(folder_ + "MxStations.ini");
        stations.WriteString("1", "LinkType", "QJ71E71");
        stations.WriteString("1", "IP", "127.0.0.1");
        stations.WriteString("1", "Port", std::to_string(simulator_.Port()));

        if (!table_.Create(server_, ports, false, false)) return;
        table_.CreatePortSetEvent();
        JexOstrelDeviceMx::Seams seams;
        seams.manualCycle = manualCycle;
        seams.log = [](const std::string&, const std::string&, int) {};
        device_ = std::make_unique<JexOstrelDeviceMx>(std::move(seams));
        device_->Open(folder_ + "PLC.ini", folder_ + "PLC.xml");
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (!device_->GetConnected() && Clock::now() < end) {
            if (manualCycle && device_->GetAttached()) device_->OnCycleTimer(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~DeviceSetup() {
        device_.reset();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    bool Ready() const { return device_ && device_->GetConnected(); }
    JexOstrelDeviceMx& Device() { return *device_; }
    const std::string& Server() const { return server_; }
    uint16_t Port() const { return simulator_.Port(); }

    static constexpr int kSetPort = 99999;

private:
    SimulatorProcess simulator_;
    std::string server_ = UniqueName("SRV");
    std::string folder_;
    ostrel::OstrelPortTable table_;
    std::unique_ptr<JexOstrelDeviceMx> device_;
};

// A link client of the benchmark's own to the simulator.
struct McLink {
    explicit McLink(uint16_t port) : client(plc::McModel::kQJ71E71) {
        client.SetTarget("127.0.0.1", port, 0x00, 0xFF);
        open = port != 0 && client.Open() == plc::kOk;
    }
    plc::McClient client;
    bool open = false;
};

// From a client's SetPortValue until the simulator's register holds the value.
void BM_SetToRegister(benchmark::State& state) {
    DeviceSetup setup(1, false);
    JexOstrelClient client;
    client.SetServerName(setup.Server());
    client.Open();
    McLink plc(setup.Port());
    if (!setup.Ready() || !client.GetConnected() || !plc.open) {
        state.SkipWithError("no device");
        return;
    }
    double latencySum = 0;
    int value = 0;
    for (auto _ : state) {
        value = value % 30000 + 1;
        const auto start = Clock::now();
        client.SetPortValue(DeviceSetup::kSetPort, value);
        int32_t read = -1;
        const auto end = start + std::chrono::seconds(5);
        while ((plc.client.ReadDeviceBlock("D60000", 1, &read) != plc::kOk || read != value) && Clock::now() < end) {
        }
        if (read != value) {
            state.SkipWithError("the value never arrived");
            break;
        }
        latencySum += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Let the cycle go back to its wait, as between two sets of a real client.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs / 3));
        state.ResumeTiming();
    }
    state.counters["interval_ms"] = kIntervalMs;
    state.counters["cycles"] = benchmark::Counter(latencySum / kIntervalMs, benchmark::Counter::kAvgIterations);
}

// One read pass of the device: every block read and the values published.
void BM_ReadPass(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    DeviceSetup setup(blocks, true);
    if (!setup.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) setup.Device().ProcessDeviceBlocks();
    if (!setup.Device().GetConnected() || setup.Device().GetWarning()) state.SkipWithError("reads failed");
}

// The addresses of the blocks the device reads, D0, D100, ...
std::vector<std::string> BlockDevices(int blocks) {
    std::vector<std::string> devices;
    for (int b = 0; b < blocks; ++b) devices.push_back("D" + std::to_string(b * kBlockWords));
    return devices;
}

bool ReadBlocks(McLink& plc, const std::vector<std::string>& devices, std::vector<int32_t>& words) {
    for (const std::string& device : devices)
        if (plc.client.ReadDeviceBlock(device, kBlockWords, words.data()) != plc::kOk) return false;
    return true;
}

// The baseline: the same reads by a bare link client.
void BM_BareReads(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    SimulatorProcess simulator("MxPlcSimulator", {});
    McLink plc(simulator.Port());
    if (!plc.open) {
        state.SkipWithError("no simulator");
        return;
    }
    std::vector<int32_t> words(kBlockWords);
    const std::vector<std::string> devices = BlockDevices(blocks);
    for (auto _ : state)
        if (!ReadBlocks(plc, devices, words)) {
            state.SkipWithError("read failed");
            return;
        }
}

// The two above taking turns in each iteration, each with a simulator of its own: a change in
// the host's speed during the run then moves both alike. The time is the read pass's; "bare_us"
// is the bare reads' mean and "ratio" the pass's time over theirs.
void BM_ReadPassBesideBareReads(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    DeviceSetup setup(blocks, true);
    SimulatorProcess simulator("MxPlcSimulator", {});
    McLink plc(simulator.Port());
    if (!setup.Ready() || !plc.open) {
        state.SkipWithError("no device or no simulator");
        return;
    }
    std::vector<int32_t> words(kBlockWords);
    const std::vector<std::string> devices = BlockDevices(blocks);
    std::chrono::duration<double> passTime{};
    std::chrono::duration<double> bareTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        setup.Device().ProcessDeviceBlocks();
        const auto passed = Clock::now();
        if (!ReadBlocks(plc, devices, words)) {
            state.SkipWithError("read failed");
            return;
        }
        const std::chrono::duration<double> pass = passed - start;
        passTime += pass;
        bareTime += Clock::now() - passed;
        state.SetIterationTime(pass.count());
    }
    if (!setup.Device().GetConnected() || setup.Device().GetWarning()) state.SkipWithError("reads failed");
    if (state.iterations() == 0 || bareTime.count() <= 0) return;
    state.counters["bare_us"] = bareTime.count() * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio"] = passTime / bareTime;
}

BENCHMARK(BM_SetToRegister)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPass)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReads)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPass)->Arg(10)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReads)->Arg(10)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPass)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReads)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPassBesideBareReads)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
