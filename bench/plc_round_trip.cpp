// Round trips of the PLC link clients against their simulator programs (real processes on
// 127.0.0.1), each beside a raw TCP ping-pong of the same request and reply sizes, measured in
// the same run: the clients should stay within 1.5 times the raw figure.
//
// To add a link kind: start its simulator with SimulatorProcess (any tools/ program that prints
// "READY <port>"), add its benchmarks, and register the raw ping-pongs of its frame sizes.
#include "platform/TcpSocket.h"
#include "platform/plc/McClient.h"
#include "platform/plc/PlcLinkResult.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A simulator program from tools/, started with "--port 0" and the given options; Port() is
// the port from its "READY <port>" line (0 when it never said it).
class SimulatorProcess {
public:
    SimulatorProcess(const std::string& tool, std::vector<std::string> options) {
        std::string path = std::string(OSTREL_BENCH_DIR) + "/../tools/" + tool;
        options.insert(options.begin(), {"--port", "0"});
        std::vector<char*> argv{path.data()};
        for (auto& option : options) argv.push_back(option.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c = 0;
        pollfd entry{fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&entry, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);  // the simulators write nothing more without --log
        if (line.rfind("READY ", 0) == 0) port_ = static_cast<uint16_t>(std::stoul(line.substr(6)));
    }
    ~SimulatorProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// The baseline: a partner process that answers every requestBytes bytes with replyBytes bytes
// over plain TCP, and a client that sends and waits for exactly that.
void BM_RawPingPong(benchmark::State& state) {
    const size_t requestBytes = static_cast<size_t>(state.range(0));
    const size_t replyBytes = static_cast<size_t>(state.range(1));
    platform::TcpSocket listener = platform::TcpSocket::Create();
    if (!listener.Bind(0, htonl(INADDR_LOOPBACK)) || !listener.Listen()) {
        state.SkipWithError("listen failed");
        return;
    }
    const pid_t partner = fork();
    if (partner == 0) {
        bool failed = false;
        platform::TcpSocket connection;
        while (!connection.IsValid()) connection = listener.Accept(1000, &failed);
        connection.SetNoDelay();
        std::vector<uint8_t> request(requestBytes), reply(replyBytes, 0x5A);
        for (;;) {
            for (size_t have = 0; have < requestBytes;) {
                const int got = connection.Receive(request.data() + have, requestBytes - have);
                if (got <= 0) _exit(0);
                have += static_cast<size_t>(got);
            }
            if (!connection.SendAll(reply.data(), reply.size(), 5000)) _exit(0);
        }
    }
    platform::TcpSocket client = platform::TcpSocket::Create();
    uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (partner < 0 || !client.Connect(loopback, listener.LocalPort(), 3000, nullptr)) {
        state.SkipWithError("no partner");
    } else {
        client.SetNoDelay();
        std::vector<uint8_t> request(requestBytes, 0x50), reply(replyBytes);
        for (auto _ : state) {
            client.SendAll(request.data(), request.size(), 5000);
            for (size_t have = 0; have < replyBytes;) {
                const int got = client.Receive(reply.data() + have, replyBytes - have);
                if (got <= 0) {
                    state.SkipWithError("partner gone");
                    break;
                }
                have += static_cast<size_t>(got);
            }
        }
    }
    if (partner > 0) {
        kill(partner, SIGKILL);
        waitpid(partner, nullptr, 0);
    }
}

// MC protocol, 3E frame (QJ71E71), against the MxPlcSimulator program.
struct McLink {
    McLink() : simulator("MxPlcSimulator", {}), client(plc::McModel::kQJ71E71) {
        client.SetTarget("127.0.0.1", simulator.Port(), 0x00, 0xFF);
        open = simulator.Port() != 0 && client.Open() == plc::kOk;
    }
    SimulatorProcess simulator;
    plc::McClient client;
    bool open = false;
};

void BM_McReadWords(benchmark::State& state) {
    McLink link;
    if (!link.open) {
        state.SkipWithError("no simulator");
        return;
    }
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::vector<int32_t> buffer(static_cast<size_t>(count));
    for (auto _ : state)
        if (link.client.ReadDeviceBlock("D00000100", count, buffer.data()) != plc::kOk) {
            state.SkipWithError("read failed");
            break;
        }
}

void BM_McRandomWrite(benchmark::State& state) {
    McLink link;
    if (!link.open) {
        state.SkipWithError("no simulator");
        return;
    }
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::string list;
    std::vector<int32_t> values;
    for (int32_t i = 0; i < count; ++i) {
        list += (i ? "\n" : "") + std::string("D") + std::to_string(1000 + 3 * i);
        values.push_back(i);
    }
    for (auto _ : state)
        if (link.client.WriteDeviceRandom(list, count, values.data()) != plc::kOk) {
            state.SkipWithError("write failed");
            break;
        }
}

// 3E sizes: a read request is 21 bytes, its reply 11 + 2 per word; a random write of n words
// is 17 + 6n bytes, its reply 11.
BENCHMARK(BM_McReadWords)->Arg(1)->Arg(960)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Args({21, 13})->Args({21, 1931})->UseRealTime();
BENCHMARK(BM_McRandomWrite)->Arg(100)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Args({617, 11})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
