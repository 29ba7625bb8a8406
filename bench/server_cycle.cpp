// One step of the server's 10 ms cycle with 100,000 configured ports of which 10,000 changed
// since the last publication (the pass that finds them and hands them to a listening socket),
// next to a plain pass over the same 100,000 values in the same run. The step must stay well
// under the cycle's publication period (100 ms); the goal is a tenth of it.
#include "config/GlobalServerName.h"
#include "platform/LogViewerChannel.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFile.h"
#include "platform/Tick.h"
#include "server/JexOstrelServer.h"
#include "server/OstrelPortTable.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ostrel::JexOstrelServer;
using ostrel::OstrelPortTable;
using ostrel::PortValueMap;
namespace pt = ostrel::port_table;

constexpr int kChanged = 10000;
constexpr int kEvery = pt::kPortCount / kChanged;

std::atomic<uint32_t> tick{1000};
uint32_t BenchTick() { return tick.load(); }

// Counts what reaches it, so the hand-over is part of the step.
class CountingSocket : public ostrel::OstrelListeningSocket {
public:
    explicit CountingSocket(std::shared_ptr<std::atomic<size_t>> count) : count_(std::move(count)) {}
    void BroadcastPortValues(const PortValueMap& changes) override { *count_ += changes.size(); }

private:
    std::shared_ptr<std::atomic<size_t>> count_;
};

// A server whose one device owns every port of the table, built from a configuration folder of
// its own, with its cycle driven by the benchmark; and a device attached to its table.
class Fixture {
public:
    Fixture() {
        const std::string unique = std::to_string(getpid()) + "_" + std::to_string(counter_++);
        folder_ = std::filesystem::temp_directory_path() / ("ostrel_bench_" + unique);
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::create_directories(folder_ / "config");
        name = "BENCH_CYCLE_" + unique;
        std::ofstream(folder_ / "config" / "OstrelServer.xml")
            << "<Ostrel Name=\"" << name << "\"><Ports><Device Name=\"ALL\" Type=\"MX\" DeviceID=\"0\"><Output>"
            << "<Port PortNo=\"0\" Extension=\"100000\"/></Output></Device></Ports></Ostrel>";
        platform::SetProgramFileOverride((folder_ / "bin" / "OstrelServer").string());
        platform::SetLogViewerAddressSuffix(".bench_" + unique); // no viewer: log lines are dropped
        platform::SetMessageBoxHandler([](const std::string&, const std::string&, unsigned) { return 1; });
        platform::SetTickSource(&BenchTick);

        JexOstrelServer::Options options;
        options.startCycleTimer = false;
        options.links.makeServerSocket = [this](int, const ostrel::OstrelServerLinks::PortFilter&) {
            return std::make_unique<CountingSocket>(published);
        };
        server = std::make_unique<JexOstrelServer>(std::move(options));
        ok = server->HasPortTable() && device.Attach(name, 0);
    }
    ~Fixture() {
        server.reset();
        device.Close();
        platform::SetTickSource(nullptr);
        platform::SetMessageBoxHandler({});
        platform::SetLogViewerAddressSuffix("");
        platform::ClearProgramFileOverride();
        GlobalServerName.clear();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Changes every tenth port's value, as a device's publication would.
    void ChangeValues(uint16_t value) {
        PortValueMap values;
        for (int port = 0; port < pt::kPortCount; port += kEvery) values.emplace_hint(values.end(), port, value);
        device.Publish(values, tick.load(), ostrel::PublishRule::Device);
    }

    std::string name;
    std::unique_ptr<JexOstrelServer> server;
    OstrelPortTable device;
    std::shared_ptr<std::atomic<size_t>> published = std::make_shared<std::atomic<size_t>>(0);
    bool ok = false;

private:
    static inline std::atomic<int> counter_{0};
    std::filesystem::path folder_;
};

void BM_CyclePublishing10000Of100000(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.ok) return state.SkipWithError("no server");
    uint16_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.ChangeValues(++value == 0 ? ++value : value);
        tick += JexOstrelServer::kPublishIntervalMs;
        state.ResumeTiming();
        fixture.server->OnCycleTimer(nullptr);
    }
    if (*fixture.published != static_cast<size_t>(state.iterations()) * kChanged) state.SkipWithError("changes not published");
    state.SetItemsProcessed(state.iterations() * pt::kPortCount);
}

// The same values read once each and compared with the last ones kept, without the server.
void BM_PlainPassOver100000(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.ok) return state.SkipWithError("no server");
    std::vector<uint16_t> last(pt::kPortCount, 0);
    uint16_t value = 0;
    size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.ChangeValues(++value == 0 ? ++value : value);
        state.ResumeTiming();
        const uint8_t* current = fixture.device.View() + pt::kCurrentValuesOffset;
        for (int port = 0; port < pt::kPortCount; ++port) {
            uint16_t v;
            std::memcpy(&v, current + 2 * port, sizeof v);
            if (v != last[port]) {
                last[port] = v;
                ++changed;
            }
        }
        benchmark::DoNotOptimize(changed);
    }
    if (changed != static_cast<size_t>(state.iterations()) * kChanged) state.SkipWithError("changes not seen");
    state.SetItemsProcessed(state.iterations() * pt::kPortCount);
}

BENCHMARK(BM_CyclePublishing10000Of100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPassOver100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
