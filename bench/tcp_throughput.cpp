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
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Every frame is sent whole and counted by the reader as its length plus 4, so the received total
// rises by exactly kFrame for each frame sent.
constexpr uint32_t kFrame = 16384;           // 4-byte length and payload, as a framed link sends
// 64 MiB per iteration, which is 4096 frames of 16384 bytes; the targets passed to WaitFor add up
// across iterations because a ReceivedBytes is never reset.
constexpr uint64_t kBytesPerIteration = 64ull << 20;

// Bytes taken by a reader thread. The benchmark's thread sleeps until they reach its target
// (it must not take a core from the threads being measured); the reader wakes it only then.
class ReceivedBytes {
public:
    // Below the target no lock is taken, so most calls cost one atomic add; the notify is made
    // while holding the mutex, so it cannot fall between WaitFor's predicate check and its sleep.
    void Add(uint64_t bytes) {
        const uint64_t total = received_.fetch_add(bytes) + bytes;
        if (total < target_.load()) return;
        std::lock_guard<std::mutex> guard(mutex_);
        reached_.notify_all();
    }
    // The target is stored under the mutex before the first predicate check: an Add that comes
    // earlier is already in received_, and a later one compares against the new target.
    void WaitFor(uint64_t target) {
        std::unique_lock<std::mutex> lock(mutex_);
        target_.store(target);
        reached_.wait(lock, [&] { return received_.load() >= target; });
    }

private:
    std::atomic<uint64_t> received_{0};
    // Starts at the maximum so that no Add notifies before the first WaitFor has set a real
    // target.
    std::atomic<uint64_t> target_{UINT64_MAX};
    std::mutex mutex_;
    std::condition_variable reached_;
};

// The length prefix is 16380, the payload size, copied in host byte order; the remaining 16380
// bytes are 0x5A.
std::vector<uint8_t> MakeFrame() {
    std::vector<uint8_t> frame(kFrame, 0x5A);
    const uint32_t payload = kFrame - 4;
    std::memcpy(frame.data(), &payload, 4);
    return frame;
}

// Takes frames the way a framed reader does: the length, then exactly that many bytes.
template <typename Socket>
void ReadFrames(Socket& socket, ReceivedBytes& received, std::vector<uint8_t>& buffer) {
    uint32_t length = 0;
    // The outer loop ends as soon as a 4-byte length cannot be read, which hands control back to
    // the caller's wait. The inner loop retries the payload, waiting up to 10 ms on the
    // data-arrived event between tries, until the whole length is read or the socket is
    // terminated.
    while (socket.Read(&length, 4) == 4) {
        while (!socket.Terminated() && socket.Read(buffer.data(), length) != length)
            socket.GetDataArrivedEvent().Wait(10);
        received.Add(length + 4);
    }
}

class BenchServer;

class BenchPeer : public JexCommonPeerSocket {
public:
    BenchPeer(JexCommonServerSocket* owner, uint32_t id, ReceivedBytes& received)
        : JexCommonPeerSocket(owner, id), received_(received) {
        Start();
    }
    ~BenchPeer() override { Shutdown(); }
    using JexCommonPeerSocket::GetDataArrivedEvent;

protected:
    // Waits at most 10 ms for data, then drains every complete frame; the timeout lets the loop
    // notice Terminated even when no data comes.
    void Execute() override {
        std::vector<uint8_t> buffer(kFrame);
        while (!Terminated()) {
            GetDataArrivedEvent().Wait(10);
            ReadFrames(*this, received_, buffer);
        }
    }

private:
    ReceivedBytes& received_;
};

class BenchServer : public JexCommonServerSocket {
public:
    ~BenchServer() override { Close(); }
    void WriteLog(const std::string&) override {}
    // Records the id of the newest peer; BufferedLink waits for it to become non-zero, and
    // BM_BufferedPeerToClient sends to that id.
    JexCommonPeerSocket* CreatePeer(uint32_t id) override {
        auto* peer = new BenchPeer(this, id, received);
        last = id;
        return peer;
    }
    ReceivedBytes received;
    // Atomic because CreatePeer writes it while BufferedLink's constructor polls it.
    std::atomic<uint32_t> last{0};
};

class BenchClient : public JexCommonSingleSocket {
public:
    BenchClient() { Start(); }
    ~BenchClient() override { Shutdown(); }
    void WriteLog(const std::string&) override {}
    using JexCommonSingleSocket::GetDataArrivedEvent;
    ReceivedBytes received;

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
    // Port 0 lets the system pick a free port, and the client connects only after the server
    // reports it. The constructor returns once both sides see the connection, so no benchmark
    // sends before a peer exists.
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
    // Declared before client, so the server is constructed first and destroyed last: the client
    // side shuts down before the listening side closes.
    BenchServer server;
    BenchClient client;
};

void BM_BufferedClientToPeer(benchmark::State& state) {
    BufferedLink link;
    const std::vector<uint8_t> frame = MakeFrame();
    uint64_t target = 0;
    for (auto _ : state) {
        // 4096 sends of one frame; the wait afterwards makes each iteration's time cover delivery
        // to the peer's reader, not only buffering.
        for (uint64_t sent = 0; sent < kBytesPerIteration; sent += kFrame) link.client.Send(frame.data(), kFrame);
        target += kBytesPerIteration;
        link.server.received.WaitFor(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(target));
}

void BM_BufferedPeerToClient(benchmark::State& state) {
    BufferedLink link;
    const std::vector<uint8_t> frame = MakeFrame();
    // The peer accepted while BufferedLink's constructor waited.
    const uint32_t id = link.server.last;
    uint64_t target = 0;
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kBytesPerIteration; sent += kFrame) link.server.SendToPeer(id, frame.data(), kFrame);
        target += kBytesPerIteration;
        link.client.received.WaitFor(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(target));
}

// The same bytes over a plain socket pair with the same buffer sizes: send, and receive into
// one buffer, nothing else.
void BM_PlainSocketPair(benchmark::State& state) {
    // The same loopback path without framing: bind to port 0, connect and accept, with connect and
    // accept each limited to 3000 ms.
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

    ReceivedBytes received;
    std::atomic<bool> stop{false};
    // Polls 10 ms at a time, so a stop set after the last iteration is seen soon; end of stream or
    // an error also ends it. It counts raw bytes, whatever the chunk boundaries.
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        while (!stop) {
            if (!receiver.WaitReadable(10)) continue;
            const int got = receiver.Receive(buffer.data(), buffer.size());
            if (got <= 0) break;
            received.Add(static_cast<uint64_t>(got));
        }
    });
    const std::vector<uint8_t> frame = MakeFrame();
    uint64_t target = 0;
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kBytesPerIteration; sent += kFrame) sender.SendAll(frame.data(), kFrame, 3000);
        target += kBytesPerIteration;
        received.WaitFor(target);
    }
    stop = true;
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(target));
}

} // namespace

// Real time, because other threads do the work while the benchmark thread sleeps in WaitFor, so
// its CPU time would show almost nothing.
BENCHMARK(BM_PlainSocketPair)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BufferedClientToPeer)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BufferedPeerToClient)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
