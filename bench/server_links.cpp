// The TCP links between servers on loopback.
//
// Full set: a server with 100,000 configured ports runs in another process (this program
// started again with "--master <name>"); a mirror's link to it, attached to a table of the same
// 100,000 ports, is opened each iteration. The time runs from Open until every value is in the
// mirror's table: connecting, the master reading and sending its full set, decoding and
// applying. Baseline in the same run: a bare framed client (no table) connecting to the same
// master, until it has read the same message (straight from the bytes, as the link reads it).
//
// Broadcast: 10,000 ports changed in one publication, from a listening socket to its connected
// peers, until every peer has decoded the message; 10 peers, and 1 peer as the baseline. The
// server publishes every 100 ms, so that is the time the broadcast has. post_ms is the part the
// server's cycle spends in the call itself (building the message and queueing it).
#include "config/GlobalServerName.h"
#include "server/JexOstrelClientSocket.h"
#include "server/JexOstrelServerSocket.h"
#include "server/OstrelFramedSocket.h"
#include "server/OstrelPortSetFrame.h"
#include "server/OstrelPortTable.h"
#include "transport/JexAppEventBusGroup.h"
#include "transport/JexCommonSingleSocket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::OstrelPortTable;
using ostrel::TablePort;

constexpr int kPorts = 100000;
constexpr int kChangedPorts = 10000;

std::vector<TablePort> AllPorts() {
    std::vector<TablePort> ports;
    ports.reserve(kPorts);
    for (int port = 0; port < kPorts; ++port) ports.push_back({port, 1, false, false});
    return ports;
}

// Never 0, so that a value that arrived can be told from the zero fill.
uint16_t MasterValue(int port) { return static_cast<uint16_t>(port % 65535 + 1); }

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// ---- The master process ------------------------------------------------------------------

int RunMaster(const std::string& name) {
    GlobalServerName = name;
    OstrelPortTable table;
    if (!table.Create(name, AllPorts(), false, false)) return 1;
    std::vector<uint8_t> values(2 * kPorts);
    for (int port = 0; port < kPorts; ++port) {
        values[2 * port] = static_cast<uint8_t>(MasterValue(port));
        values[2 * port + 1] = static_cast<uint8_t>(MasterValue(port) >> 8);
    }
    if (!table.WriteBlock(0, kPorts, values)) return 1;
    {
        JexOstrelServerSocket socket;
        socket.SetPort(0);
        socket.Open();
        if (!WaitFor([&] { return socket.GetLocalPort() != 0; })) return 1;
        std::printf("%u\n", socket.GetLocalPort());
        std::fflush(stdout);
        // Serves until the benchmark closes the pipe.
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    table.TearDown();
    JexAppEventBusGroup::Shutdown();
    return 0;
}

class MasterProcess {
public:
    // Started by the first benchmark that needs it.
    static MasterProcess& Get() {
        if (!instance_) instance_.reset(new MasterProcess());
        return *instance_;
    }
    // Closing the pipe ends the master.
    static void Stop() {
        if (!instance_) return;
        if (instance_->pid_ > 0) {
            close(instance_->toChild_);
            waitpid(instance_->pid_, nullptr, 0);
        }
        instance_.reset();
    }
    uint16_t Port() const { return port_; }

private:
    MasterProcess() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string name = "BENCHMASTER" + std::to_string(getpid());
        char arg0[] = "/proc/self/exe";
        std::string flag = "--master";
        std::vector<char*> argv = {arg0, flag.data(), const_cast<char*>(name.c_str()), nullptr};
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        char text[16] = {};
        for (size_t got = 0; got < sizeof text - 1;) {
            const ssize_t n = read(out[0], text + got, 1);
            if (n <= 0 || text[got] == '\n') break;
            got += static_cast<size_t>(n);
        }
        close(out[0]);
        port_ = static_cast<uint16_t>(std::atoi(text));
    }

    static inline std::unique_ptr<MasterProcess> instance_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    uint16_t port_ = 0;
};

// ---- A bare framed client and peer counting decoded messages -------------------------------

// Reads a port set frame straight from its bytes, as the link does, and keeps no table: only a
// sum of the values, so that the reading is not left out.
class CountingClient : public OstrelFramedSocket<JexCommonSingleSocket> {
public:
    explicit CountingClient(uint16_t port) {
        Start();
        SetClientMode(true);
        SetHost("127.0.0.1");
        SetPort(port);
        Open();
    }
    ~CountingClient() override { Shutdown(); }
    void WriteLog(const std::string&) override {}

    std::atomic<int> received{0};
    std::atomic<uint64_t> valueSum{0};

protected:
    void HandleMessage(JexXmlItem&) override { ++received; }
    bool HandleFramePayload(const uint8_t* payload, int32_t size) override {
        uint64_t sum = 0;
        if (!frames_.Read(payload, static_cast<size_t>(size), [&](uint32_t, uint32_t value) { sum += value; }))
            return false;
        valueSum += sum;
        ++received;
        return true;
    }

private:
    const OstrelPortSetFrame frames_;
};

// ---- Full set ------------------------------------------------------------------------------

void BM_FullSetAppliedByTheLink(benchmark::State& state) {
    const uint16_t port = MasterProcess::Get().Port();
    if (port == 0) {
        state.SkipWithError("no master process");
        return;
    }
    const std::string name = "BENCHMIRROR" + std::to_string(getpid());
    GlobalServerName = name;
    OstrelPortTable mirror;
    if (!mirror.Create(name, AllPorts(), true, false)) {
        state.SkipWithError("no table");
        return;
    }
    const std::vector<uint8_t> zeros(2 * kPorts, 0);
    for (auto _ : state) {
        mirror.WriteBlock(0, kPorts, zeros);
        auto link = std::make_unique<JexOstrelClientSocket>();
        link->SetClientMode(true);
        link->SetHost("127.0.0.1");
        link->SetPort(port);
        const auto start = Clock::now();
        link->Open();
        // Values are applied in ascending port order, under one lock.
        if (!WaitFor([&] { return mirror.CurrentValue(kPorts - 1) == MasterValue(kPorts - 1); })) {
            state.SkipWithError("the full set did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (int p = 0; p < kPorts; p += 997)
            if (mirror.CurrentValue(p) != MasterValue(p)) state.SkipWithError("a wrong value");
        link.reset();
    }
    mirror.TearDown();
    GlobalServerName.clear();
    state.SetItemsProcessed(state.iterations() * kPorts);
}

void BM_FullSetDecodedByABareClient(benchmark::State& state) {
    const uint16_t port = MasterProcess::Get().Port();
    if (port == 0) {
        state.SkipWithError("no master process");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        CountingClient client(port);
        if (!WaitFor([&] { return client.received > 0; })) {
            state.SkipWithError("the full set did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kPorts);
}

// ---- Broadcast -----------------------------------------------------------------------------

void BM_BroadcastToPeers(benchmark::State& state) {
    const int peerCount = static_cast<int>(state.range(0));
    // No table: a new peer then receives an empty set, and broadcasts do not need one.
    JexOstrelServerSocket socket;
    socket.SetPort(0);
    socket.Open();
    if (!WaitFor([&] { return socket.GetLocalPort() != 0; })) {
        state.SkipWithError("no listening port");
        return;
    }
    std::vector<std::unique_ptr<CountingClient>> peers;
    for (int i = 0; i < peerCount; ++i) peers.push_back(std::make_unique<CountingClient>(socket.GetLocalPort()));
    auto all = [&](int count) {
        for (auto& peer : peers)
            if (peer->received < count) return false;
        return true;
    };
    if (!WaitFor([&] { return static_cast<int>(socket.PeerCount()) == peerCount && all(1); })) {
        state.SkipWithError("peers did not connect");
        return;
    }
    int round = 1;
    double posting = 0;
    ostrel::PortValueMap changes;
    for (auto _ : state) {
        ++round;
        for (int port = 0; port < kChangedPorts; ++port) changes[port * 10] = (port + round) & 0xFFFF;
        const auto start = Clock::now();
        socket.BroadcastPortValues(changes);
        posting += std::chrono::duration<double>(Clock::now() - start).count();
        if (!WaitFor([&] { return all(round); })) {
            state.SkipWithError("a peer missed the broadcast");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kChangedPorts * peerCount);
    state.counters["post_ms"] = 1000 * posting / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FullSetAppliedByTheLink)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSetDecodedByABareClient)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BroadcastToPeers)->ArgName("peers")->Arg(10)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--master") return RunMaster(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MasterProcess::Stop();
    JexAppEventBusGroup::Shutdown();
    return 0;
}
