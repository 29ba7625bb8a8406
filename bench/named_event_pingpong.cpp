// Round trip between two processes: over a pair of named auto-reset events, and over a pair of
// pipes for comparison, measured in the same run. Each benchmark forks its partner process,
// which answers every ping until it is killed.
//
// The idle pipe rows leave both processes asleep for 50 ms before each round trip, with the
// partner pinned to this thread's processor (argument 0) or to another one (1): what a wake-up
// costs when the processor it lands on was idle too. On a virtual machine an idle processor is a
// halted one, and bringing it back is paid on the way there and on the way back. (Named events
// have no such row: their waits spin a moment first, which on a shared processor holds the
// partner off.)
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

void BM_NamedEventRoundTrip(benchmark::State& state) {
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
        // The partner opens both events by name, as another program would.
        JexEvent myPing(nullptr, false, false, pingName);
        JexEvent myPong(nullptr, false, false, pongName);
        for (;;) {
            if (myPing.Wait(JexEvent::kInfinite) == JexEvent::kSignalled) myPong.Set();
        }
    }
    for (auto _ : state) {
        ping.Set();
        if (pong.Wait(5000) != JexEvent::kSignalled) {
            state.SkipWithError("no answer");
            break;
        }
    }
    EndPartner(child);
}

void PinTo(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Pins this thread to the first processor it may use and keeps where an idle row's partner goes
// (argument 0: the same one, 1: the next); puts the thread's processors back when it goes.
class IdlePlacement {
public:
    explicit IdlePlacement(benchmark::State& state) {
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
    ~IdlePlacement() {
        if (partner_ >= 0) sched_setaffinity(0, sizeof before_, &before_);
    }
    bool Failed() const { return partner_ < 0; }
    void PlacePartner() const { PinTo(partner_); }

private:
    cpu_set_t before_{};
    int partner_ = -1;
};

// The pipe pair's partner process; idle rows place it, and pause 50 ms before each round trip.
void RunPipeRoundTrips(benchmark::State& state, const IdlePlacement* idle) {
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
        if (idle) idle->PlacePartner();
        char byte;
        while (read(toChild[0], &byte, 1) == 1) {
            if (write(toParent[1], &byte, 1) != 1) break;
        }
        _exit(0);
    }
    char byte = 'p';
    for (auto _ : state) {
        if (idle) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state.ResumeTiming();
        }
        if (write(toChild[1], &byte, 1) != 1 || read(toParent[0], &byte, 1) != 1) {
            state.SkipWithError("pipe broken");
            break;
        }
    }
    EndPartner(child);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

void BM_PipeRoundTrip(benchmark::State& state) { RunPipeRoundTrips(state, nullptr); }

void BM_PipeRoundTripAfterIdle(benchmark::State& state) {
    IdlePlacement idle(state);
    if (!idle.Failed()) RunPipeRoundTrips(state, &idle);
}

} // namespace

BENCHMARK(BM_NamedEventRoundTrip)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_PipeRoundTrip)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_PipeRoundTripAfterIdle)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
