// One step of the server's 10 ms cycle with 100,000 configured ports of which 10,000 changed
// since the last publication: the pass that finds them and the real broadcast to 10 peers
// connected to the server's listening socket (building the message, encoding it, queueing it
// for each peer). The time is the cycle thread's; between steps the benchmark waits, untimed,
// until every peer has received the whole message, so that one step's sending does not run
// into the next. Next to it, in the same run, a plain pass over the same 100,000 values. The
// step must stay well under the publication period (100 ms); the goal is 2 ms.
#include "config/GlobalServerName.h"
#include "platform/LogViewerChannel.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFile.h"
#include "platform/Tick.h"
#include "server/JexOstrelServer.h"
#include "server/JexOstrelServerSocket.h"
#include "server/OstrelPortTable.h"
#include "transport/JexAppEventBusGroup.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostrel::JexOstrelServer;
using ostrel::OstrelPortTable;
using ostrel::PortValueMap;
namespace pt = ostrel::port_table;

constexpr int kChanged = 10000;
constexpr int kEvery = pt::kPortCount / kChanged;
constexpr int kPeers = 10;

std::atomic<uint32_t> tick{1000};
uint32_t BenchTick() { return tick.load(); }

// Plain TCP connections to the server's listening socket, read by one thread of their own that
// only takes whole frames apart (marker, length, payload skipped) and counts them per peer.
// The benchmark sleeps until every peer has its count; nothing spins.
class Peers {
public:
    Peers(uint16_t port, int count) : connections_(static_cast<size_t>(count)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        for (Connection& connection : connections_) {
            connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connection.fd < 0 ||
                ::connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return;
        }
        if (::pipe(stop_) != 0) return;
        reader_ = std::thread([this] { Read(); });
        ok_ = true;
    }
    ~Peers() {
        if (reader_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t written = ::write(stop_[1], &byte, 1);
            reader_.join();
        }
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
        for (Connection& connection : connections_)
            if (connection.fd >= 0) ::close(connection.fd);
    }
    bool Ok() const { return ok_; }

    // Sleeps until every peer has received that many frames; false after the time limit.
    bool WaitForFrames(uint64_t frames, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Connection& connection : connections_)
                if (connection.frames < frames) return false;
            return true;
        });
    }

private:
    struct Connection {
        int fd = -1;
        uint8_t header[5] = {};
        uint32_t headerBytes = 0;
        uint64_t payloadLeft = 0;
        uint64_t frames = 0; // guarded by mutex_
    };

    void Read() {
        std::vector<pollfd> polled;
        for (const Connection& connection : connections_) polled.push_back({connection.fd, POLLIN, 0});
        polled.push_back({stop_[0], POLLIN, 0});
        std::vector<uint8_t> buffer(1 << 20);
        for (;;) {
            if (::poll(polled.data(), polled.size(), -1) < 0) continue;
            if (polled.back().revents != 0) return;
            for (size_t i = 0; i < connections_.size(); ++i) {
                if (polled[i].revents == 0) continue;
                const ssize_t got = ::recv(polled[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got <= 0) {
                    if (got == 0) polled[i].fd = -1; // the server dropped it: the count stops
                    continue;
                }
                Take(connections_[i], buffer.data(), static_cast<size_t>(got));
            }
        }
    }

    void Take(Connection& connection, const uint8_t* bytes, size_t count) {
        uint64_t completed = 0;
        while (count > 0) {
            if (connection.payloadLeft > 0) {
                const size_t skip = static_cast<size_t>(std::min<uint64_t>(connection.payloadLeft, count));
                connection.payloadLeft -= skip;
                bytes += skip;
                count -= skip;
                if (connection.payloadLeft == 0) ++completed;
                continue;
            }
            connection.header[connection.headerBytes++] = *bytes++;
            --count;
            if (connection.headerBytes < 5) continue;
            connection.headerBytes = 0;
            uint32_t length = 0;
            std::memcpy(&length, connection.header + 1, 4);
            connection.payloadLeft = length;
            if (length == 0) ++completed;
        }
        if (completed == 0) return;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            connection.frames += completed;
        }
        changed_.notify_all();
    }

    std::vector<Connection> connections_;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ok_ = false;
};

// A server whose one device owns every port of the table, built from a configuration folder of
// its own, with its cycle driven by the benchmark and its listening socket on a free port; and
// a device attached to its table.
class Fixture {
public:
    Fixture() {
        const std::string unique = std::to_string(getpid()) + "_" + std::to_string(counter_++);
        folder_ = std::filesystem::temp_directory_path() / ("ostrel_bench_" + unique);
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::create_directories(folder_ / "config");
        name = "BENCH_CYCLE_" + unique;
        std::ofstream(folder_ / "config" / "OstrelServer.xml")
            << "<Ostrel Name=\"" << name << "\"><Ports><Device Name=\"ALL\" Type=\"MX\" DeviceID=\"0\"><Output>"
            << "<Port PortNo=\"0\" Extension=\"100000\"/></Output></Device></Ports></Ostrel>";
        platform::SetProgramFileOverride((folder_ / "bin" / "OstrelServer").string());
        platform::SetLogViewerAddressSuffix(".bench_" + unique); // no viewer: log lines are dropped
        platform::SetMessageBoxHandler([](const std::string&, const std::string&, unsigned) { return 1; });
        platform::SetTickSource(&BenchTick);

        JexOstrelServer::Options options;
        options.startCycleTimer = false;
        options.links.makeServerSocket = [this](int, const ostrel::OstrelServerLinks::PortFilter&) {
            auto socket = std::make_unique<JexOstrelServerSocket>();
            socket->SetPort(0);
            socket->Open();
            listening_ = socket.get();
            return std::unique_ptr<ostrel::OstrelListeningSocket>(std::move(socket));
        };
        server = std::make_unique<JexOstrelServer>(std::move(options));
        ok = server->HasPortTable() && device.Attach(name, 0) && listening_ != nullptr;
    }
    ~Fixture() {
        server.reset();
        device.Close();
        platform::SetTickSource(nullptr);
        platform::SetMessageBoxHandler({});
        platform::SetLogViewerAddressSuffix("");
        platform::ClearProgramFileOverride();
        GlobalServerName.clear();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // The port the server listens on for its peers, once it does; 0 after a few seconds without.
    uint16_t ListeningPort() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (listening_->GetLocalPort() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return listening_->GetLocalPort();
    }
    size_t PeerCount() const { return listening_->PeerCount(); }

    // Changes every tenth port's value, as a device's publication would.
    void ChangeValues(uint16_t value) {
        PortValueMap values;
        for (int port = 0; port < pt::kPortCount; port += kEvery) values.emplace_hint(values.end(), port, value);
        device.Publish(values, tick.load(), ostrel::PublishRule::Device);
    }

    std::string name;
    std::unique_ptr<JexOstrelServer> server;
    OstrelPortTable device;
    bool ok = false;

private:
    static inline std::atomic<int> counter_{0};
    std::filesystem::path folder_;
    JexOstrelServerSocket* listening_ = nullptr; // owned by the server
};

void BM_CyclePublishing10000Of100000To10Peers(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.ok) return state.SkipWithError("no server");
    const uint16_t port = fixture.ListeningPort();
    if (port == 0) return state.SkipWithError("the server does not listen");
    Peers peers(port, kPeers);
    // Every peer first receives the full set of values.
    if (!peers.Ok() || !peers.WaitForFrames(1)) return state.SkipWithError("peers did not connect");
    uint64_t frames = 1;
    uint16_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.ChangeValues(++value == 0 ? ++value : value);
        tick += JexOstrelServer::kPublishIntervalMs;
        state.ResumeTiming();
        fixture.server->OnCycleTimer(nullptr);
        state.PauseTiming();
        ++frames;
        if (!peers.WaitForFrames(frames)) {
            state.SkipWithError("a peer missed the broadcast");
            break;
        }
        state.ResumeTiming();
    }
    if (fixture.PeerCount() != kPeers) state.SkipWithError("a peer was dropped");
    state.SetItemsProcessed(state.iterations() * pt::kPortCount);
    state.counters["peers"] = kPeers;
}

// The same values read once each and compared with the last ones kept, without the server.
void BM_PlainPassOver100000(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.ok) return state.SkipWithError("no server");
    std::vector<uint16_t> last(pt::kPortCount, 0);
    uint16_t value = 0;
    size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.ChangeValues(++value == 0 ? ++value : value);
        state.ResumeTiming();
        const uint8_t* current = fixture.device.View() + pt::kCurrentValuesOffset;
        for (int port = 0; port < pt::kPortCount; ++port) {
            uint16_t v;
            std::memcpy(&v, current + 2 * port, sizeof v);
            if (v != last[port]) {
                last[port] = v;
                ++changed;
            }
        }
        benchmark::DoNotOptimize(changed);
    }
    if (changed != static_cast<size_t>(state.iterations()) * kChanged) state.SkipWithError("changes not seen");
    state.SetItemsProcessed(state.iterations() * pt::kPortCount);
}

BENCHMARK(BM_CyclePublishing10000Of100000To10Peers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPassOver100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    JexAppEventBusGroup::Shutdown();
    return 0;
}
