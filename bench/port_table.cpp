// Take and publish of 10,000 ports in one pass through the shared port table, next to plain
// copies of the same values in the same run: array to array, and through a port -> value map.
// The take and the publication do the whole work of the set-request rules: every port goes
// from flag 1 to 2 with its time of taking, and back to 0 as the published value matches; the
// flat form hands over in a list that the party keeps (as the device component does), the map
// form builds and frees a map each time (as the link to a master does).
#include "platform/Tick.h"
#include "server/OstrelPortTable.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ostrel::OstrelPortTable;
using ostrel::PortValueMap;
using ostrel::PublishRule;
using ostrel::TablePort;

constexpr int kPortCount = 10000;

std::string UniqueServerName() {
    static std::atomic<int> counter{0};
    return "BENCH_PORT_TABLE_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A server's table with 10,000 output ports of device 0, and the device attached to it.
struct Tables {
    Tables() {
        std::vector<TablePort> ports;
        for (int port = 0; port < kPortCount; ++port) ports.push_back({port, 0, false, false});
        ok = server.Create(name, ports, false, false) && device.Attach(name, 0);
    }
    // Every port requested, as clients would leave them for the device's next take.
    void RequestAll(uint16_t value) {
        OstrelPortTable::ScopedLock lock(server);
        for (int port = 0; port < kPortCount; ++port) server.Request(port, value, false, false);
    }

    const std::string name = UniqueServerName();
    OstrelPortTable server;
    OstrelPortTable device;
    bool ok = false;
};

// Every port was requested with value and taken by the device, and the publication completed
// each request: flag 0, the value current.
bool AllCompleted(const OstrelPortTable& table, uint16_t value) {
    for (int port = 0; port < kPortCount; ++port)
        if (table.SetFlag(port) != ostrel::port_table::kFlagIdle || table.CurrentValue(port) != value) return false;
    return true;
}

void BM_TakeAndPublish(benchmark::State& state) {
    Tables tables;
    if (!tables.ok) return state.SkipWithError("no table");
    uint16_t value = 0;
    ostrel::PortValues taken;
    for (auto _ : state) {
        state.PauseTiming();
        tables.RequestAll(++value);
        state.ResumeTiming();
        const uint64_t now = platform::GetTickCount64Bit();
        tables.device.TakeRequests(now, taken);
        tables.device.Publish(taken, now, PublishRule::Device);
        benchmark::DoNotOptimize(taken.data());
    }
    if (taken.size() != kPortCount || !AllCompleted(tables.device, value)) state.SkipWithError("not completed");
    state.SetItemsProcessed(state.iterations() * kPortCount);
}

void BM_TakeAndPublishThroughMap(benchmark::State& state) {
    Tables tables;
    if (!tables.ok) return state.SkipWithError("no table");
    uint16_t value = 0;
    std::size_t takenCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tables.RequestAll(++value);
        state.ResumeTiming();
        const uint64_t now = platform::GetTickCount64Bit();
        PortValueMap taken = tables.device.TakeRequests(now);
        tables.device.Publish(taken, now, PublishRule::Device);
        takenCount = taken.size();
        benchmark::DoNotOptimize(taken);
    }
    if (takenCount != kPortCount || !AllCompleted(tables.device, value)) state.SkipWithError("not completed");
    state.SetItemsProcessed(state.iterations() * kPortCount);
}

// Values read from the equipment for idle ports: each becomes the current value.
void BM_Publish(benchmark::State& state) {
    Tables tables;
    if (!tables.ok) return state.SkipWithError("no table");
    PortValueMap values;
    for (int port = 0; port < kPortCount; ++port) values.emplace(port, port & 0xFFFF);
    for (auto _ : state) {
        tables.device.Publish(values, platform::GetTickCount64Bit(), PublishRule::Device);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPortCount);
}

// The same number of values as plain arrays.
std::vector<uint16_t> SomeValues() {
    std::vector<uint16_t> values(kPortCount);
    for (int port = 0; port < kPortCount; ++port) values[port] = static_cast<uint16_t>(port);
    return values;
}

void BM_PlainCopy(benchmark::State& state) {
    const std::vector<uint16_t> requested = SomeValues();
    std::vector<uint16_t> current(kPortCount);
    for (auto _ : state) {
        for (int port = 0; port < kPortCount; ++port) current[port] = requested[port];
        benchmark::DoNotOptimize(current.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPortCount);
}

void BM_PlainCopyThroughMap(benchmark::State& state) {
    const std::vector<uint16_t> requested = SomeValues();
    std::vector<uint16_t> current(kPortCount);
    for (auto _ : state) {
        PortValueMap values;
        for (int port = 0; port < kPortCount; ++port) values.emplace_hint(values.end(), port, requested[port]);
        for (const auto& [port, value] : values) current[port] = static_cast<uint16_t>(value);
        benchmark::DoNotOptimize(current.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPortCount);
}

BENCHMARK(BM_TakeAndPublish)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeAndPublishThroughMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Publish)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopyThroughMap)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
