// What an idle process costs the machine: how often its threads wake up while nothing happens,
// and how long tearing its parts down takes.
//
// Wake-ups: the process holds a listening socket with one quiet connection (a client single
// socket connected to it), a disabled timer, an enabled 1000 ms timer, an open bus end whose
// other end never comes, and a bus end that is never opened. Once everything has settled (the connection confirmed, the bus end's
// link test given up), the process's voluntary context switches are counted over two seconds:
// every voluntary switch is a thread going to sleep, so each is one wake-up. The counters give
// the whole process per second and, from the per-thread counts, each part's share (the threads
// each part started while it was made) and each of its threads' (in the order started: the
// accept thread, the client's thread, then the accepted connection's receive thread; the bus
// end's worker, then its dispatch timer).
//
// Teardown: the time the destructor of an idle listening socket, single socket and timer takes.
#include "common/JexTimer.h"
#include "transport/JexMmfEventBus.h"
#include "transport/JexServerSocket.h"
#include "transport/JexSingleSocket.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kWindow = milliseconds(2000);
// The bus end's link test is withdrawn 3000 ms after the open; the end is idle from then on.
constexpr auto kSettle = milliseconds(3600);

std::set<int> ThreadIds() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// Voluntary context switches of one thread of this process so far; 0 once it has ended.
long VoluntarySwitches(int tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

long ProcessSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

template <class Cond> bool WaitFor(Cond cond, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// The threads each part started, by the part's name, and each of them as "<part>.<n>", n
// counting the part's threads in the order they were started.
class Parts {
public:
    template <class Make> void Add(const std::string& name, Make make) {
        const std::set<int> before = ThreadIds();
        make();
        int n = 0;
        for (int id : ThreadIds())
            if (before.count(id) == 0 && owner_.count(id) == 0) owner_[id] = {name, name + "." + std::to_string(n++)};
    }
    std::map<std::string, long> Switches() const {
        std::map<std::string, long> switches;
        for (const auto& [id, names] : owner_) {
            const long count = VoluntarySwitches(id);
            switches[names.first] += count;
            switches[names.second] += count;
        }
        return switches;
    }

private:
    std::map<int, std::pair<std::string, std::string>> owner_;
};

void BM_IdleProcessWakeups(benchmark::State& state) {
    for (auto _ : state) {
        Parts parts;
        std::unique_ptr<JexServerSocket> server;
        std::unique_ptr<JexSingleSocket> client;
        parts.Add("sockets", [&] {
            server = std::make_unique<JexServerSocket>();
            server->SetPort(0);
            server->Open();
            WaitFor([&] { return server->GetLocalPort() != 0; }, milliseconds(5000));
            client = std::make_unique<JexSingleSocket>();
            client->SetClientMode(true);
            client->SetHost("127.0.0.1");
            client->SetPort(server->GetLocalPort());
            client->Open();
            // Confirmed once the connection has stood quiet for its first 300 ms.
            WaitFor([&] { return client->IsConnected(); }, milliseconds(5000));
        });
        if (!client->IsConnected()) {
            state.SkipWithError("the client did not connect");
            break;
        }
        std::unique_ptr<JexTimer> disabled, enabled;
        parts.Add("timer_disabled", [&] {
            disabled = std::make_unique<JexTimer>();
            disabled->SetOnTimer([](JexTimer*) {});
            disabled->SetInterval(1000);
        });
        parts.Add("timer_1000ms", [&] {
            enabled = std::make_unique<JexTimer>();
            enabled->SetOnTimer([](JexTimer*) {});
            enabled->SetInterval(1000);
            enabled->SetEnabled(true);
        });
        std::unique_ptr<JexMmfEventBus> bus;
        parts.Add("bus_end", [&] {
            bus = std::make_unique<JexMmfEventBus>();
            bus->SetMmfEventId("bench_idle_" + std::to_string(getpid()));
            bus->SetMaster(true);
            bus->Open();
        });
        std::unique_ptr<JexMmfEventBus> unopened;
        parts.Add("bus_end_unopened", [&] { unopened = std::make_unique<JexMmfEventBus>(); });
        std::this_thread::sleep_for(kSettle);

        const std::map<std::string, long> before = parts.Switches();
        const long processBefore = ProcessSwitches();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long processAfter = ProcessSwitches();
        const std::map<std::string, long> after = parts.Switches();

        state.counters["wakeups_per_s"] = static_cast<double>(processAfter - processBefore) / seconds;
        for (const auto& [name, count] : after) {
            const auto it = before.find(name);
            state.counters[name + "_per_s"] =
                static_cast<double>(count - (it == before.end() ? 0 : it->second)) / seconds;
        }
        state.PauseTiming();
        unopened.reset();
        bus.reset();
        enabled.reset();
        disabled.reset();
        client.reset();
        server.reset();
        state.ResumeTiming();
    }
}

// ---- Teardown ---------------------------------------------------------------------------

// Times only the destruction of what make returns.
template <class Make> void TimeDestruction(benchmark::State& state, Make make) {
    for (auto _ : state) {
        auto object = make();
        if (!object) {
            state.SkipWithError("could not set up");
            break;
        }
        std::this_thread::sleep_for(milliseconds(20)); // its threads are in their idle waits
        const auto start = Clock::now();
        object.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_DestroyListeningSocket(benchmark::State& state) {
    TimeDestruction(state, [] {
        auto server = std::make_unique<JexServerSocket>();
        server->SetPort(0);
        server->Open();
        if (!WaitFor([&] { return server->GetLocalPort() != 0; }, milliseconds(5000))) server.reset();
        return server;
    });
}

void BM_DestroyClosedSingleSocket(benchmark::State& state) {
    TimeDestruction(state, [] { return std::make_unique<JexSingleSocket>(); });
}

void BM_DestroyConnectedSingleSocket(benchmark::State& state) {
    JexServerSocket server;
    server.SetPort(0);
    server.Open();
    if (!WaitFor([&] { return server.GetLocalPort() != 0; }, milliseconds(5000))) {
        state.SkipWithError("no listening socket");
        return;
    }
    TimeDestruction(state, [&] {
        auto client = std::make_unique<JexSingleSocket>();
        client->SetClientMode(true);
        client->SetHost("127.0.0.1");
        client->SetPort(server.GetLocalPort());
        client->Open();
        if (!WaitFor([&] { return client->IsConnected(); }, milliseconds(5000))) client.reset();
        return client;
    });
}

void BM_DestroyTimer(benchmark::State& state) {
    const bool enabled = state.range(0) != 0;
    TimeDestruction(state, [&] {
        auto timer = std::make_unique<JexTimer>();
        timer->SetOnTimer([](JexTimer*) {});
        timer->SetInterval(60000);
        timer->SetEnabled(enabled);
        return timer;
    });
}

} // namespace

BENCHMARK(BM_IdleProcessWakeups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DestroyListeningSocket)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DestroyClosedSingleSocket)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DestroyConnectedSingleSocket)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DestroyTimer)->ArgName("enabled")->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
