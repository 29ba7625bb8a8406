// One-way latency between two processes: from a client's SetPortValue to the owning device's
// OnPortSetRequest, next to the plain wake of a process waiting on a named event, measured the
// same way in the same run. Each benchmark forks its partner, which writes the CLOCK_MONOTONIC
// time at which it woke into a pipe; the time column is the mean, "median_us" the median.
// Between two rounds the partner is given time to go back to sleep, so that every round
// measures a real wake-up.
#include "common/JexEvent.h"
#include "server/JexOstrelClient.h"
#include "server/JexOstrelDevice.h"
#include "server/OstrelPortTable.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPort = 100;
constexpr int kRounds = 1000;
constexpr auto kSettle = std::chrono::microseconds(500);

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string UniqueName(const char* role) {
    static std::atomic<int> counter{0};
    return std::string("BENCH_") + role + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The partner process and the pipe through which it reports when it woke.
class Partner {
public:
    // Runs body in a forked child, which ends when body returns (or when it is killed).
    template <class Body> bool Start(Body body) {
        if (pipe(fds_) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(fds_[0]);
            body(fds_[1]);
            _exit(0);
        }
        close(fds_[1]);
        fds_[1] = -1;
        return true;
    }
    // Asks the partner to end (SIGTERM), so that a device closes its bus and leaves no kernel
    // object behind; one that does not end within 2 s is killed.
    ~Partner() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    // The next time the partner reported; -1 when none came within 2 s.
    int64_t NextReport() {
        pollfd p{fds_[0], POLLIN, 0};
        int64_t value = -1;
        if (poll(&p, 1, 2000) != 1 || read(fds_[0], &value, sizeof value) != sizeof value) return -1;
        return value;
    }

private:
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
};

void Report(int fd) {
    const int64_t now = MonotonicNs();
    if (write(fd, &now, sizeof now) != sizeof now) _exit(1);
}

// Times each round (from the start returned by signal() to the partner's report).
template <class Signal> void Measure(benchmark::State& state, Partner& partner, Signal signal) {
    std::vector<double> micros;
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const int64_t start = signal();
        const int64_t woke = partner.NextReport();
        if (woke < 0) {
            state.SkipWithError("the partner did not answer");
            return;
        }
        state.SetIterationTime(double(woke - start) / 1e9);
        micros.push_back(double(woke - start) / 1e3);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
}

void BM_NamedEventWake(benchmark::State& state) {
    const std::string name = "Global\\" + UniqueName("wake");
    JexEvent event(nullptr, false, false, name);
    Partner partner;
    const bool started = partner.Start([&](int fd) {
        JexEvent mine(nullptr, false, false, name);
        for (;;)
            if (mine.Wait(JexEvent::kInfinite) == JexEvent::kSignalled) Report(fd);
    });
    if (!started) {
        state.SkipWithError("fork failed");
        return;
    }
    Measure(state, partner, [&] {
        const int64_t start = MonotonicNs();
        event.Set();
        return start;
    });
}

void BM_ClientSetToDeviceTake(benchmark::State& state) {
    const std::string server = UniqueName("SET");
    ostrel::OstrelPortTable table;
    if (!table.Create(server, {{kPort, 1, false, false}}, false, false)) {
        state.SkipWithError("no port table");
        return;
    }
    table.CreatePortSetEvent();
    // Forked before this process starts any thread; the device's threads live in the child.
    Partner partner;
    const bool started = partner.Start([&](int fd) {
        // Blocked before the device starts its threads, which inherit the mask: the end request
        // reaches the sigwait below, and the device is destroyed on the way out.
        sigset_t end;
        sigemptyset(&end);
        sigaddset(&end, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &end, nullptr);
        JexOstrelDevice device;
        device.SetServerName(server);
        device.SetDeviceId(1);
        device.SetDeviceName("BENCH");
        device.SetOnPortSetRequest([fd](JexOstrelDevice*, JexOstrelUpdateMap&) { Report(fd); });
        device.Open();
        while (!device.GetAttached()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Report(fd); // ready
        int signal = 0;
        sigwait(&end, &signal);
    });
    if (!started || partner.NextReport() < 0) {
        state.SkipWithError("the device did not attach");
        return;
    }
    JexOstrelClient client;
    client.SetServerName(server);
    client.Open();
    if (!client.GetConnected()) {
        state.SkipWithError("the client did not attach");
        return;
    }
    int value = 0;
    Measure(state, partner, [&] {
        const int64_t start = MonotonicNs();
        client.SetPortValue(kPort, ++value & 0xFFFF);
        return start;
    });
}

} // namespace

BENCHMARK(BM_NamedEventWake)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientSetToDeviceTake)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
