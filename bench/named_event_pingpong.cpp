// Round trip between two processes: over a pair of named auto-reset events, and over a pair of
// pipes for comparison, measured in the same run. Each benchmark forks its partner process,
// which answers every ping until it is killed.
#include "common/JexEvent.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <string>
#include <sys/wait.h>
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

void BM_PipeRoundTrip(benchmark::State& state) {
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
        char byte;
        while (read(toChild[0], &byte, 1) == 1) {
            if (write(toParent[1], &byte, 1) != 1) break;
        }
        _exit(0);
    }
    char byte = 'p';
    for (auto _ : state) {
        if (write(toChild[1], &byte, 1) != 1 || read(toParent[0], &byte, 1) != 1) {
            state.SkipWithError("pipe broken");
            break;
        }
    }
    EndPartner(child);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

} // namespace

BENCHMARK(BM_NamedEventRoundTrip)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_PipeRoundTrip)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

BENCHMARK_MAIN();
