// Round trip between two processes: over a pair of named auto-reset events, and over a pair of
// pipes for comparison, measured in the same run. Each benchmark forks its partner process,
// which answers every ping until it is killed.
//
// The idle rows leave both processes asleep for 50 ms before each round trip, with the partner
// pinned to this thread's processor (argument 0) or to another one (1): what a wake-up costs
// when the processor it lands on was idle too. On a virtual machine an idle processor is a
// halted one, and bringing it back is paid on the way there and on the way back.
#include "common/JexEvent.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string UniqueEventName(const char* role) {
    static std::atomic<int> counter{0};
    return std::string("Global\\bench_pingpong_") + std::to_string(getpid()) + "_" +
           std::to_string(counter++) + "_" + role;
}

void EndPartner(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void PinTo(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// For an idle row (argument 0 or 1): pins this thread to the first processor it may use and
// keeps where the partner goes; puts the thread's processors back when it goes.
class PinnedForRow {
public:
    explicit PinnedForRow(benchmark::State& state) {
        if (state.range(0) < 0) return; // a busy row: no pinning
        idle_ = true;
        sched_getaffinity(0, sizeof before_, &before_);
        int first = -1, second = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) (first < 0 ? first : second) = cpu;
        }
        const int partner = state.range(0) == 0 ? first : second;
        if (first < 0 || partner < 0) {
            state.SkipWithError("the row needs two processors");
            return;
        }
        PinTo(first);
        partner_ = partner;
    }
    ~PinnedForRow() {
        if (partner_ >= 0) sched_setaffinity(0, sizeof before_, &before_);
    }
    bool Failed() const { return idle_ && partner_ < 0; }
    bool Idle() const { return idle_; }
    // Called in the partner, after fork.
    void PlacePartner() const {
        if (partner_ >= 0) PinTo(partner_);
    }

private:
    cpu_set_t before_{};
    int partner_ = -1;
    bool idle_ = false;
};

void LeaveIdle(benchmark::State& state, const PinnedForRow& pinned) {
    if (!pinned.Idle()) return;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
}

void BM_NamedEventRoundTrip(benchmark::State& state) {
    PinnedForRow pinned(state);
    if (pinned.Failed()) return;
    const std::string pingName = UniqueEventName("ping");
    const std::string pongName = UniqueEventName("pong");
    JexEvent ping(nullptr, false, false, pingName);
    JexEvent pong(nullptr, false, false, pongName);
    pid_t child = fork();
    if (child < 0) {
        state.SkipWithError("fork failed");
        return;
    }
    if (child == 0) {
        pinned.PlacePartner();
        // The partner opens both events by name, as another program would.
        JexEvent myPing(nullptr, false, false, pingName);
        JexEvent myPong(nullptr, false, false, pongName);
        for (;;) {
            if (myPing.Wait(JexEvent::kInfinite) == JexEvent::kSignalled) myPong.Set();
        }
    }
    for (auto _ : state) {
        LeaveIdle(state, pinned);
        ping.Set();
        if (pong.Wait(5000) != JexEvent::kSignalled) {
            state.SkipWithError("no answer");
            break;
        }
    }
    EndPartner(child);
}

void BM_PipeRoundTrip(benchmark::State& state) {
    PinnedForRow pinned(state);
    if (pinned.Failed()) return;
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    pid_t child = fork();
    if (child < 0) {
        state.SkipWithError("fork failed");
        return;
    }
    if (child == 0) {
        pinned.PlacePartner();
        char byte;
        while (read(toChild[0], &byte, 1) == 1) {
            if (write(toParent[1], &byte, 1) != 1) break;
        }
        _exit(0);
    }
    char byte = 'p';
    for (auto _ : state) {
        LeaveIdle(state, pinned);
        if (write(toChild[1], &byte, 1) != 1 || read(toParent[0], &byte, 1) != 1) {
            state.SkipWithError("pipe broken");
            break;
        }
    }
    EndPartner(child);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

} // namespace

// Argument -1: busy round trips, no pinning; 0 and 1: after idle, partner on this processor or another.
BENCHMARK(BM_NamedEventRoundTrip)->Arg(-1)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_PipeRoundTrip)->Arg(-1)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_NamedEventRoundTrip)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipeRoundTrip)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
