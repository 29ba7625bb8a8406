// Round trips of the PLC link clients against their simulator programs (real processes on
// 127.0.0.1), each beside a raw TCP ping-pong of the same request and reply sizes, measured in
// the same run: the clients should stay within 1.5 times the raw figure.
//
// To add a link kind: start its simulator with SimulatorProcess (any tools/ program that prints
// "READY <port>", or "READY name=<port> ..." for several), add its benchmarks, and register the
// raw ping-pongs of its frame sizes.
#include "bench/SimulatorProcess.h"
#include "platform/TcpSocket.h"
#include "platform/UdpSocket.h"
#include "platform/plc/FinsClient.h"
#include "platform/plc/McClient.h"
#include "platform/plc/PlcLinkResult.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using benchsupport::SimulatorProcess;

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

// Each client benchmark is followed by its raw twin, so that the two run close together in
// time. 3E sizes: a read request is 21 bytes, its reply 11 + 2 per word; a random write of n
// words is 17 + 6n bytes, its reply 11.
BENCHMARK(BM_McReadWords)->Arg(1)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Args({21, 13})->UseRealTime();
BENCHMARK(BM_McReadWords)->Arg(960)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Args({21, 1931})->UseRealTime();
BENCHMARK(BM_McRandomWrite)->Arg(100)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Args({617, 11})->UseRealTime();

// The baseline of datagram links: a partner process that answers every datagram with one of
// replyBytes bytes, and a client that sends one of requestBytes and waits for the answer.
void BM_RawUdpPingPong(benchmark::State& state) {
    const size_t requestBytes = static_cast<size_t>(state.range(0));
    const size_t replyBytes = static_cast<size_t>(state.range(1));
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    platform::UdpSocket server = platform::UdpSocket::Create();
    if (!server.Bind(loopback, 0)) {
        state.SkipWithError("bind failed");
        return;
    }
    const pid_t partner = fork();
    if (partner == 0) {
        std::vector<uint8_t> request(platform::UdpSocket::kMaxDatagram), reply(replyBytes, 0x5A);
        for (;;) {
            uint32_t address = 0;
            uint16_t port = 0;
            if (!server.WaitReadable(10000)) _exit(0);
            if (server.ReceiveWaitingFrom(request.data(), request.size(), &address, &port) >= 0)
                server.SendTo(reply.data(), reply.size(), address, port);
        }
    }
    platform::UdpSocket client = platform::UdpSocket::Create();
    if (partner < 0 || !client.Connect(loopback, server.LocalPort())) {
        state.SkipWithError("no partner");
    } else {
        std::vector<uint8_t> request(requestBytes, 0x80), reply(platform::UdpSocket::kMaxDatagram);
        for (auto _ : state) {
            client.Send(request.data(), request.size());
            int got = -2;
            while (got == -2 && client.WaitReadable(5000)) got = client.ReceiveWaiting(reply.data(), reply.size());
            if (got != static_cast<int>(replyBytes)) {
                state.SkipWithError("partner gone");
                break;
            }
        }
    }
    if (partner > 0) {
        kill(partner, SIGKILL);
        waitpid(partner, nullptr, 0);
    }
}

// FINS, over UDP (range 1 = 0) or FINS/TCP (1), against the FinsPlcSimulator program.
struct FinsLink {
    explicit FinsLink(plc::FinsProtocol protocol)
        : simulator("FinsPlcSimulator", {}, {"--udp-port", "0", "--tcp-port", "0"}), client([&] {
              plc::FinsClientSettings settings;
              settings.host = "127.0.0.1";
              settings.protocol = protocol;
              settings.port = simulator.Port(protocol == plc::FinsProtocol::kUdp ? "udp" : "tcp");
              settings.destination = {0, 1, 0};
              return settings;
          }()) {
        open = client.Open() == plc::kOk;
    }
    SimulatorProcess simulator;
    plc::FinsClient client;
    bool open = false;
};

void BM_FinsReadWords(benchmark::State& state) {
    FinsLink link(state.range(1) == 0 ? plc::FinsProtocol::kUdp : plc::FinsProtocol::kTcp);
    if (!link.open) {
        state.SkipWithError("no simulator");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    std::vector<uint16_t> words(static_cast<size_t>(count));
    for (auto _ : state)
        if (link.client.ReadWords(0x82, 100, count, words.data()) != plc::kOk) {
            state.SkipWithError("read failed");
            break;
        }
}

// FINS sizes: a read command is 18 bytes, its response 14 + 2 per word; FINS/TCP puts 16 bytes
// of envelope around each.
BENCHMARK(BM_FinsReadWords)->ArgNames({"words", "tcp"})->Args({1, 0})->Args({500, 0})->UseRealTime();
BENCHMARK(BM_RawUdpPingPong)->Args({18, 16})->Args({18, 1014})->UseRealTime();
BENCHMARK(BM_FinsReadWords)->ArgNames({"words", "tcp"})->Args({1, 1})->Args({500, 1})->UseRealTime();
BENCHMARK(BM_RawPingPong)->Args({34, 32})->Args({34, 1030})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
