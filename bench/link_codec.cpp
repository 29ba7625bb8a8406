// The server link's item layout on the largest message it carries, the "PortSetRequest" with
// every port of a full table (what a newly connected peer receives), next to the common
// library's binary item encoding of the same tree. Throughput is of each encoding's own bytes.
#include "common/JexMemoryStream.h"
#include "common/JexXmlItem.h"
#include "server/OstrelFrameWriter.h"
#include "server/OstrelItemCodec.h"
#include "server/OstrelPortSetRequest.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <vector>

namespace {

// Each benchmark works on a table of this many ports, numbered from 0, and the build benchmark
// counts one item per port.
constexpr uint32_t kPorts = 100000;

const OstrelPortValues& FullSet() {
    static const OstrelPortValues values = [] {
        OstrelPortValues all;
        // Values are kept to 16 bits. For example, port 10000 gives 70000 & 0xFFFF = 4464.
        for (uint32_t port = 0; port < kPorts; ++port) all[port] = (port * 7) & 0xFFFF;
        return all;
    }();
    return values;
}

const JexXmlItem& FullSetMessage() {
    // Built once and shared, so the link encoding and the common encoding both work on the same
    // tree.
    static const JexXmlItem message = OstrelPortSetRequest().Build(FullSet());
    return message;
}

const std::vector<uint8_t>& LinkEncoded() {
    static const std::vector<uint8_t> bytes = [] {
        const JexXmlItem& message = FullSetMessage();
        // The buffer is sized from the codec's own size count before encoding, and EncodeItem
        // writes into it from position 0.
        std::vector<uint8_t> encoded(static_cast<size_t>(OstrelItemCodec::GetEncodedSize(message)));
        int64_t position = 0;
        OstrelItemCodec::EncodeItem(encoded.data(), position, message);
        return encoded;
    }();
    return bytes;
}

const std::vector<uint8_t>& CommonEncoded() {
    static const std::vector<uint8_t> bytes = [] {
        JexMemoryStream stream;
        FullSetMessage().SaveToStream(stream);
        return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
    }();
    return bytes;
}

void BM_LinkBuildFullSet(benchmark::State& state) {
    const OstrelPortSetRequest builder;
    for (auto _ : state) {
        // Each iteration builds the whole request anew from the port table, so the time includes
        // building every port's entry.
        JexXmlItem message = builder.Build(FullSet());
        benchmark::DoNotOptimize(message.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * kPorts);
}

// The whole send path: size, frame buffer and encoding.
void BM_LinkEncodeFullSet(benchmark::State& state) {
    // The message is copied out of the shared static before timing. Only the writer's work inside
    // the loop is measured.
    JexXmlItem message = FullSetMessage();
    OstrelFrameWriter writer;
    size_t frameSize = 0;
    for (auto _ : state) {
        writer.SendMessage(message, [&](const uint8_t* bytes, uint32_t count) {
            benchmark::DoNotOptimize(bytes);
            // The callback receives the finished frame. Its byte count is kept for the throughput
            // figures after the loop.
            frameSize = count;
        });
    }
    // Throughput uses the frame size from the last send, which includes the frame's own bytes and
    // not only the item encoding.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frameSize));
    state.counters["encoded_bytes"] = static_cast<double>(frameSize);
}

void BM_LinkDecodeFullSet(benchmark::State& state) {
    // The link decoder reads the bytes made by LinkEncoded, without a frame around them. Decoding
    // starts at position 0.
    const std::vector<uint8_t>& bytes = LinkEncoded();
    for (auto _ : state) {
        JexXmlItem message;
        int64_t position = 0;
        if (!OstrelItemCodec::DecodeItem(bytes.data(), static_cast<int64_t>(bytes.size()), position, message))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(message.GetCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_CommonEncodeFullSet(benchmark::State& state) {
    const JexXmlItem& message = FullSetMessage();
    JexMemoryStream stream;
    for (auto _ : state) {
        message.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.GetMemory());
    }
    // The common encoding's throughput counts its own encoded size, which differs from the link
    // frame's, so the rows compare time per tree rather than bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(CommonEncoded().size()));
    state.counters["encoded_bytes"] = static_cast<double>(CommonEncoded().size());
}

void BM_CommonDecodeFullSet(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = CommonEncoded();
    for (auto _ : state) {
        JexXmlItem message;
        int64_t position = 0;
        if (!message.ReadBinary(bytes.data(), static_cast<int64_t>(bytes.size()), position))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(message.GetCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

} // namespace

BENCHMARK(BM_LinkBuildFullSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkEncodeFullSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonEncodeFullSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkDecodeFullSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonDecodeFullSet)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Freed memory stays in the heap, so fresh-page faults do not hide the code's own cost.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    // An argument that the benchmark library does not recognise ends the program with exit code 1
    // before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
