// Binary encoding and decoding of a large port list, next to a plain copy of the same bytes,
// and appending to a stream piece by piece (the time per MiB must not rise with the total).
//
// The allocator keeps freed memory for reuse here: on virtual machines the first touch of a
// fresh page can cost more than the work measured (tens of microseconds a page), which
// would hide the code's own cost. The append benchmark also runs on fresh pages (argument
// fresh=1), where every buffer is mapped anew, to show the growth stays linear there too.
#include "common/JexMemoryStream.h"
#include "common/JexXmlItem.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kPorts = 100000;
constexpr int kMiB = 1 << 20;

const JexXmlItem& PortList() {
    static const JexXmlItem list = [] {
        JexXmlItem item;
        item.SetTagName("Ports");
        item.SetType(JexXmlItem::TypeL);
        for (int i = 0; i < kPorts; ++i) {
            JexXmlItem& port = item.GetItem(i);
            port.SetTagName("Port");
            port.GetOrAddItem("PortNo").SetU4Value(static_cast<uint32_t>(i));
            port.GetOrAddItem("Value").SetU2(0, static_cast<uint16_t>(i * 7));
        }
        return item;
    }();
    return list;
}

const std::vector<uint8_t>& EncodedPortList() {
    static const std::vector<uint8_t> bytes = [] {
        JexMemoryStream stream;
        PortList().SaveToStream(stream);
        return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
    }();
    return bytes;
}

void BM_EncodePortList(benchmark::State& state) {
    const JexXmlItem& list = PortList();
    const int64_t bytes = static_cast<int64_t>(EncodedPortList().size());
    JexMemoryStream stream;
    for (auto _ : state) {
        list.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.GetMemory());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["encoded_bytes"] = static_cast<double>(bytes);
}

void BM_DecodePortList(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = EncodedPortList();
    for (auto _ : state) {
        JexXmlItem item;
        int64_t position = 0;
        if (!item.ReadBinary(bytes.data(), static_cast<int64_t>(bytes.size()), position))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(item.GetCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_MemcpyEncodedPortList(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = EncodedPortList();
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// Keeps freed memory in the heap for reuse (no fresh pages after the first iteration).
void UseWarmMemory() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Maps every large buffer anew and returns it on release, so each one starts on fresh pages.
void UseFreshMemory() {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 65536);
    malloc_trim(0);
}

// Appends range(0) MiB in 1 MiB pieces to a new stream; range(1) = 1 on fresh pages.
void BM_AppendMiBPieces(benchmark::State& state) {
    const int pieces = static_cast<int>(state.range(0));
    const bool fresh = state.range(1) != 0;
    if (fresh) UseFreshMemory();
    const std::vector<uint8_t> piece(kMiB, 0x5A);
    {
        // One untimed round, so that warm memory is in the heap before timing starts.
        JexMemoryStream stream;
        for (int i = 0; i < pieces; ++i) stream.Write(piece.data(), kMiB);
    }
    for (auto _ : state) {
        JexMemoryStream stream;
        for (int i = 0; i < pieces; ++i) stream.Write(piece.data(), kMiB);
        benchmark::DoNotOptimize(stream.GetMemory());
    }
    if (fresh) UseWarmMemory();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pieces) * kMiB);
    // Seconds per MiB appended.
    state.counters["per_MiB"] = benchmark::Counter(
        static_cast<double>(pieces),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor for the append benchmark: the same pieces copied into a buffer that already
// has room for all of them.
void BM_CopyMiBPiecesPresized(benchmark::State& state) {
    const int pieces = static_cast<int>(state.range(0));
    const std::vector<uint8_t> piece(kMiB, 0x5A);
    std::vector<uint8_t> target(static_cast<size_t>(pieces) * kMiB, 0);
    for (auto _ : state) {
        for (int i = 0; i < pieces; ++i)
            std::memcpy(target.data() + static_cast<size_t>(i) * kMiB, piece.data(), kMiB);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pieces) * kMiB);
    state.counters["per_MiB"] = benchmark::Counter(
        static_cast<double>(pieces),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_EncodePortList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePortList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyEncodedPortList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendMiBPieces)
    ->ArgNames({"MiB", "fresh"})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({10, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyMiBPiecesPresized)->ArgName("MiB")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    UseWarmMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
