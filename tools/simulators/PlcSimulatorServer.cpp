/*
 * Listen must succeed before Run, whose accept loop hands each connection to Serve on a detached
 * thread. Serve buffers the received bytes, asks the protocol for the size of the request at the
 * front, answers whole requests one by one under lock_, and applies the faults around each: log,
 * answer, truncate, delay, send, then the close-after count.
 */
#include "tools/simulators/PlcSimulatorServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <thread>

namespace plc {

bool PlcSimulatorServer::Listen(uint16_t port) {
    listener_ = platform::TcpSocket::Create();
    if (!listener_.IsValid()) return false;
    listener_.SetReuseAddress();
    return listener_.Bind(port, htonl(INADDR_LOOPBACK)) && listener_.Listen();
}

void PlcSimulatorServer::Run() {
    for (;;) {
        bool failed = false;
        // An invalid connection without failed set is skipped and accepting goes on; only failed
        // ends Run.
        platform::TcpSocket connection = listener_.Accept(1000, &failed);
        if (failed) return;
        if (!connection.IsValid()) continue;
        connection.SetNoDelay();
        // The process ends by a signal; a connection thread ends with its connection.
        std::thread(&PlcSimulatorServer::Serve, this, std::move(connection)).detach();
    }
}

void PlcSimulatorServer::Log(std::span<const uint8_t> request) {
    const std::string line = PlcSimulatorFaults::RequestLine(request) + "\n";
    std::lock_guard<std::mutex> guard(outputLock_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void PlcSimulatorServer::Serve(platform::TcpSocket connection) {
    const std::unique_ptr<Protocol::Session> session = protocol_.OpenSession();
    std::vector<uint8_t> received;
    uint8_t chunk[65536];
    uint64_t replies = 0;
    const auto closeAfter = faults_.CloseAfter();
    if (closeAfter && *closeAfter == 0) return;
    for (;;) {
        const int count = connection.Receive(chunk, sizeof chunk);
        if (count <= 0) return;
        received.insert(received.end(), chunk, chunk + count);
        // Drains every whole request already buffered, so several requests arriving in one receive
        // each get their reply; a size of 0 or a partial request waits for more bytes.
        for (;;) {
            const long size = protocol_.RequestSize(received);
            if (size < 0) return;
            if (size == 0 || static_cast<size_t>(size) > received.size()) break;
            const std::span<const uint8_t> request(received.data(), static_cast<size_t>(size));
            if (faults_.LogRequests()) Log(request);
            std::vector<uint8_t> reply;
            {
                std::lock_guard<std::mutex> guard(lock_);
                reply = session ? session->Answer(request) : protocol_.Answer(request);
            }
            // The request span points into received, so the bytes are erased only after Answer has
            // used them.
            received.erase(received.begin(), received.begin() + size);
            if (reply.empty()) return;
            bool closeNow = false;
            if (faults_.Truncate()) reply = protocol_.Truncate(std::move(reply), &closeNow);
            if (faults_.DelayMs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults_.DelayMs()));
            if (!connection.SendAll(reply.data(), reply.size(), 5000)) return;
            ++replies;
            // Replies are counted only once sent, and closeNow from Truncate ends the connection
            // after this reply.
            if (closeNow || (closeAfter && replies >= *closeAfter)) return;
        }
    }
}

} // namespace plc
