// One-way throughput of the byte bus between two processes, and of a Unix-domain socket pair
// moving the same bytes in the same run, for messages of 100 bytes, 64 KiB, 1 MiB and 16 MiB.
// Each iteration sends one batch and waits until the other process confirms that the batch's
// last message arrived (messages keep their order), so the time covers delivery, not queueing.
// A bus row's time ends when that answer reaches the sending end's handler, as a socket row's
// ends when its answer is read; the hand-over from the handler to the waiting benchmark thread
// (a wake-up of another thread, which a socket reader does not need) is not counted.
// The round-trip rows send a single 100-byte message and wait for its answer: the latency of a
// small message, both ways; the idle rows first leave both ends alone for 50 ms or for 1 s. An
// idle row has few iterations, and one slow wake-up of the host moves its mean, so it also gives
// the median as "median_us".
// The rows that are not about idle ends send one batch before timing starts, so that memory the
// processes touch for the first time (a page fault per page, which on a virtual machine can cost
// more than the copy) does not decide a row that only has time for a single iteration.
//
// The other process is this program started again: "--bus-receiver <id>" opens the slave end
// and answers "End" with "Ack"; the socket reader is forked before any thread exists.
#include "transport/JexMmfBufferEventBus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int BatchFor(int64_t size) {
    if (size <= 1024) return 2000;
    if (size <= 65536) return 200;
    if (size <= (1 << 20)) return 20;
    return 4;
}

// The idle rows' second argument is the idle time in milliseconds.
void LeaveIdle(benchmark::State& state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
    state.ResumeTiming();
}

void ReportMedian(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    auto middle = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2);
    std::nth_element(micros.begin(), middle, micros.end());
    state.counters["median_us"] = *middle;
}

// ---- Bus --------------------------------------------------------------------------------

int RunBusReceiver(const std::string& id) {
    std::mutex lock;
    std::condition_variable done;
    bool quit = false;
    JexMmfBufferEventBus bus;
    bus.SetMmfEventId(id);
    bus.SetMaster(false);
    bus.SetOnMessageReceived([&](platform::Component*, const std::string&, const std::string& messageId,
                                 const unsigned char*, int) {
        if (messageId == "End") bus.SendMessage("Bench", "Ack", "");
        if (messageId == "Quit") {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
            done.notify_all();
        }
    });
    bus.Open();
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return quit; });
    return 0;
}

class BusPair {
public:
    static BusPair& Get() {
        if (!pair_) pair_.reset(new BusPair());
        return *pair_;
    }
    // Ends the receiver, then closes this end, so no kernel object is left behind.
    static void Close() {
        if (!pair_) return;
        pair_->Stop();
        pair_.reset();
    }

    // Sends count messages of size bytes and waits for the receiver's answer to the last one.
    // The time taken ends when the answer reaches this end's handler: the hand-over from the
    // handler to this waiting thread is the benchmark's, not the bus's.
    bool Batch(const std::string& payload, int count, std::chrono::duration<double>* taken) {
        acked_ = false;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i + 1 < count; ++i)
            bus_.SendMessage("Bench", "Data", payload.data(), static_cast<int>(payload.size()));
        bus_.SendMessage("Bench", "End", payload.data(), static_cast<int>(payload.size()));
        std::unique_lock<std::mutex> guard(lock_);
        if (!acked_cv_.wait_for(guard, std::chrono::seconds(30), [this] { return acked_.load(); })) return false;
        if (taken) *taken = ackedAt_ - start;
        return true;
    }

    void Stop() {
        bus_.SendMessage("Bench", "Quit", "");
        for (int i = 0; i < 300 && waitpid(child_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }

    int Errors() const { return errors_; }

private:
    BusPair() {
        std::string id = "bench_mmf_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}());
        bus_.SetMmfEventId(id);
        bus_.SetMaster(true);
        bus_.SetOnMessageReceived([this](platform::Component*, const std::string&, const std::string& messageId,
                                         const unsigned char*, int) {
            if (messageId != "Ack") return;
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> guard(lock_);
            ackedAt_ = now;
            acked_ = true;
            acked_cv_.notify_all();
        });
        bus_.SetOnTransactionError([this](platform::Component*, int, const std::string&, const std::string&,
                                          const unsigned char*, int) { ++errors_; });
        bus_.Open();
        std::string self = "/proc/self/exe";
        std::vector<std::string> args = {self, "--bus-receiver", id};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&child_, self.c_str(), nullptr, nullptr, argv.data(), environ);
        // Ready when both ends have taken each other's link test.
        for (int i = 0; i < 1000 && !bus_.GetIsConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    using Clock = std::chrono::steady_clock;
    static inline std::unique_ptr<BusPair> pair_;
    JexMmfBufferEventBus bus_;
    pid_t child_ = -1;
    std::mutex lock_;
    std::condition_variable acked_cv_;
    std::atomic<bool> acked_{false};
    Clock::time_point ackedAt_;
    std::atomic<int> errors_{0};
};

void RunBus(benchmark::State& state, int count, bool afterIdle = false) {
    const int64_t size = state.range(0);
    std::string payload(static_cast<size_t>(size), 'x');
    BusPair& pair = BusPair::Get();
    std::vector<double> micros;
    if (!afterIdle && !pair.Batch(payload, count, nullptr)) {
        state.SkipWithError("the receiver did not answer");
        return;
    }
    for (auto _ : state) {
        if (afterIdle) LeaveIdle(state);
        std::chrono::duration<double> taken{};
        if (!pair.Batch(payload, count, &taken)) {
            state.SkipWithError("the receiver did not answer");
            break;
        }
        state.SetIterationTime(taken.count());
        if (afterIdle) micros.push_back(taken.count() * 1e6);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * size);
    state.counters["errors"] = pair.Errors();
    ReportMedian(state, micros);
}

void BM_MmfBus(benchmark::State& state) { RunBus(state, BatchFor(state.range(0))); }
void BM_MmfBusRoundTrip(benchmark::State& state) { RunBus(state, 1); }
void BM_MmfBusRoundTripAfterIdle(benchmark::State& state) { RunBus(state, 1, true); }

// ---- Socket pair ---------------------------------------------------------------------------

int socketFd = -1;
pid_t socketChild = -1;

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The reader: frames of [32-bit length][bytes]; a frame flagged last is answered with one byte.
[[noreturn]] void RunSocketReader(int fd) {
    std::vector<char> buffer;
    for (;;) {
        uint32_t header[2];
        if (!ReadAll(fd, header, sizeof header)) _exit(0);
        buffer.resize(header[0]);
        if (header[0] && !ReadAll(fd, buffer.data(), header[0])) _exit(0);
        if (header[1]) {
            char ack = 'A';
            if (!WriteAll(fd, &ack, 1)) _exit(0);
        }
    }
}

void StartSocketReader() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    socketChild = fork();
    if (socketChild == 0) {
        close(fds[0]);
        RunSocketReader(fds[1]);
    }
    close(fds[1]);
    socketFd = fds[0];
}

// Sends count frames of size bytes and waits for the reader's answer to the last one.
bool SocketBatch(const std::string& payload, int count) {
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        uint32_t header[2] = {static_cast<uint32_t>(payload.size()), i + 1 == count ? 1u : 0u};
        ok = WriteAll(socketFd, header, sizeof header) && WriteAll(socketFd, payload.data(), payload.size());
    }
    char ack;
    return ok && ReadAll(socketFd, &ack, 1);
}

void RunSocket(benchmark::State& state, int count, bool afterIdle = false) {
    const int64_t size = state.range(0);
    std::string payload(static_cast<size_t>(size), 'x');
    std::vector<double> micros;
    if (!afterIdle && !SocketBatch(payload, count)) {
        state.SkipWithError("the socket reader is gone");
        return;
    }
    for (auto _ : state) {
        if (afterIdle) LeaveIdle(state);
        const auto start = std::chrono::steady_clock::now();
        if (!SocketBatch(payload, count)) {
            state.SkipWithError("the socket reader is gone");
            break;
        }
        if (afterIdle)
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * size);
    ReportMedian(state, micros);
}

void BM_UnixSocket(benchmark::State& state) { RunSocket(state, BatchFor(state.range(0))); }
void BM_UnixSocketRoundTrip(benchmark::State& state) { RunSocket(state, 1); }
void BM_UnixSocketRoundTripAfterIdle(benchmark::State& state) { RunSocket(state, 1, true); }

#define SIZES Arg(100)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MmfBus)->SIZES->UseManualTime();
BENCHMARK(BM_UnixSocket)->SIZES->UseRealTime();
BENCHMARK(BM_MmfBusRoundTrip)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixSocketRoundTrip)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MmfBusRoundTripAfterIdle)->Args({100, 50})->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixSocketRoundTripAfterIdle)->Args({100, 50})->Iterations(40)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MmfBusRoundTripAfterIdle)->Args({100, 1000})->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixSocketRoundTripAfterIdle)->Args({100, 1000})->Iterations(20)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bus-receiver") return RunBusReceiver(argv[2]);
    StartSocketReader(); // before any thread exists
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    BusPair::Close();
    close(socketFd);
    waitpid(socketChild, nullptr, 0);
    return 0;
}
