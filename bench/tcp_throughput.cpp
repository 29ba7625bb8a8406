// Loopback throughput of the buffered socket classes (framed messages sent through
// JexCommonSingleSocket / JexCommonPeerSocket and taken by a reader thread with exact-amount
// reads) against a plain TCP socket pair that only sends and receives, in the same run.
#include "platform/TcpSocket.h"
#include "transport/JexCommonPeerSocket.h"
#include "transport/JexCommonServerSocket.h"
#include "transport/JexCommonSingleSocket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kFrame = 16384;           // 4-byte length and payload, as a framed link sends
constexpr uint64_t kBytesPerIteration = 64ull << 20;

void WaitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
    while (counter.load(std::memory_order_relaxed) < target) std::this_thread::yield();
}

std::vector<uint8_t> MakeFrame() {
    std::vector<uint8_t> frame(kFrame, 0x5A);
    const uint32_t payload = kFrame - 4;
    std::memcpy(frame.data(), &payload, 4);
    return frame;
}

// Takes frames the way a framed reader does: the length, then exactly that many bytes.
template <typename Socket>
void ReadFrames(Socket& socket, std::atomic<uint64_t>& received, std::vector<uint8_t>& buffer) {
    uint32_t length = 0;
    while (socket.Read(&length, 4) == 4) {
        while (!socket.Terminated() && socket.Read(buffer.data(), length) != length)
            socket.GetDataArrivedEvent().Wait(10);
        received.fetch_add(length + 4, std::memory_order_relaxed);
    }
}

class BenchServer;

class BenchPeer : public JexCommonPeerSocket {
public:
    BenchPeer(JexCommonServerSocket* owner, uint32_t id, std::atomic<uint64_t>& received)
        : JexCommonPeerSocket(owner, id), received_(received) {
        Start();
    }
    ~BenchPeer() override { Shutdown(); }
    using JexCommonPeerSocket::GetDataArrivedEvent;

protected:
    void Execute() override {
        std::vector<uint8_t> buffer(kFrame);
        while (!Terminated()) {
            GetDataArrivedEvent().Wait(10);
            ReadFrames(*this, received_, buffer);
        }
    }

private:
    std::atomic<uint64_t>& received_;
};

class BenchServer : public JexCommonServerSocket {
public:
    ~BenchServer() override { Close(); }
    void WriteLog(const std::string&) override {}
    JexCommonPeerSocket* CreatePeer(uint32_t id) override {
        auto* peer = new BenchPeer(this, id, received);
        last = id;
        return peer;
    }
    std::atomic<uint64_t> received{0};
    std::atomic<uint32_t> last{0};
};

class BenchClient : public JexCommonSingleSocket {
public:
    BenchClient() { Start(); }
    ~BenchClient() override { Shutdown(); }
    void WriteLog(const std::string&) override {}
    using JexCommonSingleSocket::GetDataArrivedEvent;
    std::atomic<uint64_t> received{0};

protected:
    void Execute() override {
        std::vector<uint8_t> buffer(kFrame);
        while (!Terminated()) {
            GetDataArrivedEvent().Wait(10);
            ReadFrames(*this, received, buffer);
        }
    }
};

struct BufferedLink {
    BufferedLink() {
        server.SetPort(0);
        server.Open();
        while (server.GetLocalPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        client.SetClientMode(true);
        client.SetHost("127.0.0.1");
        client.SetPort(server.GetLocalPort());
        client.Open();
        while (!client.IsConnected() || server.last == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BenchServer server;
    BenchClient client;
};

void BM_BufferedClientToPeer(benchmark::State& state) {
    BufferedLink link;
    const std::vector<uint8_t> frame = MakeFrame();
    uint64_t target = 0;
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kBytesPerIteration; sent += kFrame) link.client.Send(frame.data(), kFrame);
        target += kBytesPerIteration;
        WaitFor(link.server.received, target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(target));
}

void BM_BufferedPeerToClient(benchmark::State& state) {
    BufferedLink link;
    const std::vector<uint8_t> frame = MakeFrame();
    const uint32_t id = link.server.last;
    uint64_t target = 0;
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kBytesPerIteration; sent += kFrame) link.server.SendToPeer(id, frame.data(), kFrame);
        target += kBytesPerIteration;
        WaitFor(link.client.received, target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(target));
}

// The same bytes over a plain socket pair with the same buffer sizes: send, and receive into
// one buffer, nothing else.
void BM_PlainSocketPair(benchmark::State& state) {
    platform::TcpSocket listener = platform::TcpSocket::Create();
    listener.SetReuseAddress();
    listener.Bind(0);
    listener.Listen();
    uint32_t loopback = 0;
    platform::ResolveIpv4("127.0.0.1", &loopback);
    platform::TcpSocket sender = platform::TcpSocket::Create();
    sender.SetBufferSizes(platform::TcpSocket::kBufferSize);
    sender.Connect(loopback, listener.LocalPort(), 3000, nullptr);
    bool failed = false;
    platform::TcpSocket receiver = listener.Accept(3000, &failed);
    receiver.SetBufferSizes(platform::TcpSocket::kBufferSize);

    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        while (!stop) {
            if (!receiver.WaitReadable(10)) continue;
            const int got = receiver.Receive(buffer.data(), buffer.size());
            if (got <= 0) break;
            received.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        }
    });
    const std::vector<uint8_t> frame = MakeFrame();
    uint64_t target = 0;
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kBytesPerIteration; sent += kFrame) sender.SendAll(frame.data(), kFrame, 3000);
        target += kBytesPerIteration;
        WaitFor(received, target);
    }
    stop = true;
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(target));
}

} // namespace

BENCHMARK(BM_PlainSocketPair)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BufferedClientToPeer)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BufferedPeerToClient)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
