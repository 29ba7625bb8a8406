#pragma once
// A peer on 127.0.0.1 that answers the requests it receives, one after another over its
// connections, with the replies it was given, byte for byte: for replies a real PLC or the
// simulator would never send.
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace plctest {

class ScriptedPlc {
public:
    struct Step {
        std::vector<uint8_t> reply;  // sent as the answer to one request (nothing when empty)
        bool close = false;          // then the connection is closed
        int streamMs = 0;            // then, once released, bytes nobody asked for for this long
    };

    explicit ScriptedPlc(std::vector<Step> steps) : steps_(std::move(steps)) { Start(); }
    explicit ScriptedPlc(const std::vector<std::vector<uint8_t>>& replies) {
        for (const auto& reply : replies) steps_.push_back({reply, false});
        Start();
    }
    ~ScriptedPlc() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint16_t Port() const { return port_; }
    int Connections() const { return connections_; }
    int Requests() const { return requests_; }
    size_t BytesStreamed() const { return streamed_; }
    // Lets a step's stream begin: after the client has taken the reply before it.
    void ReleaseStream() { streamReleased_ = true; }

private:
    void Start() {
        listener_ = platform::TcpSocket::Create();
        listener_.SetReuseAddress();
        if (!listener_.Bind(0, htonl(INADDR_LOOPBACK)) || !listener_.Listen()) return;
        port_ = listener_.LocalPort();
        thread_ = std::thread([this] { Serve(); });
    }
    void Serve() {
        size_t next = 0;
        while (!stop_) {
            bool failed = false;
            platform::TcpSocket connection = listener_.Accept(20, &failed);
            if (!connection.IsValid()) continue;
            ++connections_;
            uint8_t request[4096];
            for (;;) {
                while (!stop_ && !connection.WaitReadable(20)) {
                }
                if (stop_ || connection.Receive(request, sizeof request) <= 0) break;
                ++requests_;
                if (next >= steps_.size()) continue;
                const Step& step = steps_[next++];
                if (!step.reply.empty()) connection.SendAll(step.reply.data(), step.reply.size(), 1000);
                if (step.streamMs > 0) Stream(connection, step.streamMs);
                if (step.close) break;
            }
        }
    }
    // Sends as fast as the connection takes it, until the time is up or the other end closes.
    void Stream(platform::TcpSocket& connection, int ms) {
        while (!stop_ && !streamReleased_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::vector<uint8_t> junk(64 * 1024, 0x5A);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && std::chrono::steady_clock::now() < end &&
               connection.SendAll(junk.data(), junk.size(), 1000))
            streamed_ += junk.size();
    }

    std::vector<Step> steps_;
    platform::TcpSocket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::atomic<size_t> streamed_{0};
    std::atomic<bool> streamReleased_{false};
    std::thread thread_;
};

} // namespace plctest
