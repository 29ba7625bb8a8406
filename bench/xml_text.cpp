// Reading and writing the XML text form of the data item for documents the size of large
// configurations (10,000 and 100,000 elements), in MB/s. The reader must scale linearly:
// BM_ParseScaling reads both sizes in turn and fails when the larger one takes more than
// 12 times as long as the smaller one.
#include "common/JexXmlItem.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <map>
#include <string>

namespace {

// A server file as the configuration store writes it: declaration, comments, attributes,
// self-closing range elements, devices of 100 elements each (device, two lists, 97 ranges).
std::string ConfigurationText(int elements) {
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                       "<Ostrel Name=\"BENCH\" Mode=\"Passive\" Ignore=\"NO\">\r\n"
                       "    <!-- Mode=\"PASSIVE/ACTIVE\" -->\r\n"
                       "    <Client>\r\n        <ServerAddr>127.0.0.1</ServerAddr>\r\n"
                       "        <Port>3003</Port>\r\n    </Client>\r\n"
                       "    <Server>\r\n        <Port>3001</Port>\r\n    </Server>\r\n"
                       "    <Ports>\r\n";
    int port = 0;
    for (int device = 0; device < elements / 100; ++device) {
        text += "        <Device Name=\"PLC" + std::to_string(device) +
                "\" Type=\"MX\" DeviceID=\"" + std::to_string(device % 16) + "\">\r\n";
        for (const char* list : {"Input", "Output"}) {
            text += std::string("            <") + list + ">\r\n";
            const int ranges = list[0] == 'I' ? 50 : 47;
            for (int r = 0; r < ranges; ++r, port += 4)
                text += "                <Port PortNo=\"" + std::to_string(port % 100000) +
                        "\" Extension=\"4\" WriteOnly=\"0\"/>\r\n";
            text += std::string("            </") + list + ">\r\n";
        }
        text += "        </Device>\r\n";
    }
    text += "    </Ports>\r\n</Ostrel>\r\n";
    return text;
}

// A typed message body: a list of ports, each a list of three typed values (4 elements).
std::string TypedText(int elements) {
    JexXmlItem list;
    list.SetTagName("Ports");
    list.SetType(JexXmlItem::TypeL);
    for (int i = 0; i < elements / 4; ++i) {
        JexXmlItem& port = list.GetItem(i);
        port.SetTagName("Port");
        port.GetOrAddItem("PortNo").SetU4Value(static_cast<uint32_t>(i));
        port.GetOrAddItem("Value").SetU2(0, static_cast<uint16_t>(i * 7));
        port.GetOrAddItem("Name").SetString("P" + std::to_string(i));
    }
    return list.GetXmlText();
}

const std::string& Text(bool typed, int elements) {
    static std::map<std::pair<bool, int>, std::string> texts;
    auto [it, added] = texts.try_emplace({typed, elements});
    if (added) it->second = typed ? TypedText(elements) : ConfigurationText(elements);
    return it->second;
}

void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        JexXmlItem item;
        if (!JexXmlItem::FromXml(item, text)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(item.GetCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseConfiguration(benchmark::State& state) {
    Parse(state, Text(false, static_cast<int>(state.range(0))));
}

void BM_ParseTypedText(benchmark::State& state) {
    Parse(state, Text(true, static_cast<int>(state.range(0))));
}

void BM_WriteTypedText(benchmark::State& state) {
    JexXmlItem item;
    item.SetXmlText(Text(true, static_cast<int>(state.range(0))));
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string text = item.GetXmlText();
        bytes += static_cast<int64_t>(text.size());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(bytes);
}

void BM_WritePlainText(benchmark::State& state) {
    JexXmlItem item;
    item.SetXmlText(Text(false, static_cast<int>(state.range(0))));
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string text = item.GetPlainXmlText();
        bytes += static_cast<int64_t>(text.size());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(bytes);
}

// Reads the 10,000- and the 100,000-element configuration alternately; "ratio" is the best
// time of the larger over the best time of the smaller (linear reading gives about 10; the
// best times keep other load on the machine out of the ratio).
void BM_ParseScaling(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string& small = Text(false, 10000);
    const std::string& large = Text(false, 100000);
    Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
    {
        // One untimed read, so that the heap holds the memory of the larger tree.
        JexXmlItem item;
        JexXmlItem::FromXml(item, large);
    }
    for (auto _ : state) {
        for (int size = 0; size < 2; ++size) {
            const auto start = Clock::now();
            JexXmlItem item;
            JexXmlItem::FromXml(item, size == 0 ? small : large);
            benchmark::DoNotOptimize(item.GetCount());
            best[size] = std::min(best[size], Clock::now() - start);
        }
    }
    const double ratio = std::chrono::duration<double>(best[1]).count() /
                         std::chrono::duration<double>(best[0]).count();
    state.counters["ratio"] = ratio;
    if (ratio > 12.0) state.SkipWithError(("reading does not scale linearly: ratio " + std::to_string(ratio)).c_str());
}

} // namespace

BENCHMARK(BM_ParseConfiguration)->ArgName("elements")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTypedText)->ArgName("elements")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTypedText)->ArgName("elements")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePlainText)->ArgName("elements")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseScaling)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // Keep freed memory in the heap: on virtual machines the first touch of a fresh page can
    // cost more than the work measured.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
