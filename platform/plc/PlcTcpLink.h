#pragma once
// A request/reply link to a PLC over TCP, shared by the PLC protocol clients (MC protocol,
// FINS). It carries one request at a time and knows nothing of the frames: the caller sends
// whole requests and says, from the bytes received so far, how long its reply is.
//
// The connection rules every PLC client keeps:
// - a connect waits at most kConnectTimeoutMs, a whole reply at most kReplyTimeoutMs;
// - a time-out, a reset, an end of stream or a reply that cannot be framed closes the
//   connection; every exchange then fails at once with plc::kLinkLost, until
//   PlcReconnectGate::kRetryMs have passed since the loss, when the next exchange connects
//   again (a failed connect counts as a loss too);
// - bytes left over from an earlier reply never reach the next one; they are dropped before a
//   request for at most its reply time-out, and a peer still sending then is out of step
//   (plc::kBadReply).
// Results are those of PlcLinkResult.h. Not thread-safe: one owner thread drives the link.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/TcpSocket.h"
#include "platform/plc/PlcReconnectGate.h"

namespace plc {

class PlcTcpLink {
public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kReplyTimeoutMs = 5000;

    // How much of a reply the bytes received so far show.
    struct ReplyExtent {
        enum class State { kNeedMore, kComplete, kBad } state = State::kNeedMore;
        size_t size = 0;  // kComplete: the reply's whole length in bytes
        static ReplyExtent NeedMore() { return {State::kNeedMore, 0}; }
        static ReplyExtent Complete(size_t size) { return {State::kComplete, size}; }
        static ReplyExtent Bad() { return {State::kBad, 0}; }
    };
    // Called with every byte of the reply received so far (empty at first).
    using Measure = std::function<ReplyExtent(std::span<const uint8_t> received)>;

    PlcTcpLink() = default;
    ~PlcTcpLink();
    PlcTcpLink(const PlcTcpLink&) = delete;
    PlcTcpLink& operator=(const PlcTcpLink&) = delete;

    // Where to connect; closes a connection to an earlier target. An empty host or port 0
    // leaves the link not configured.
    void SetTarget(const std::string& host, uint16_t port);
    bool IsConfigured() const { return !host_.empty() && port_ != 0; }
    // The wait for a whole reply, kReplyTimeoutMs unless a protocol sets its own.
    void SetReplyTimeoutMs(int ms) { replyTimeoutMs_ = ms; }

    // Runs after every connect, before anything else is sent, for a protocol that must greet
    // its peer first (a handshake through Exchange). A result other than kOk closes the
    // connection as a loss and is what the connect returns.
    void SetOnConnected(std::function<int()> greet) { onConnected_ = std::move(greet); }

    // Connects now (closing any connection first): kOk, kNotConfigured, kConnectFailed or the
    // greeting's failure.
    int Connect();
    // Connects when there is no connection and the reconnect rule allows it: kOk when
    // connected, kLinkLost while the rule holds the link down, else as Connect.
    int EnsureConnected();
    // Closes the connection. This is no loss: the next exchange may connect at once.
    void Close();
    bool IsConnected() const { return socket_ != nullptr; }

    // Sends one request and receives its whole reply into reply. Connects first when there is
    // no connection and the reconnect rule allows it. kOk, kNotConfigured, kConnectFailed,
    // kTimeout, kLinkLost or kBadReply (bytes that are no reply, a reply cut short by the end
    // of the stream, or more bytes than the reply).
    int Exchange(std::span<const uint8_t> request, const Measure& measure, std::vector<uint8_t>& reply);

private:
    void Lose();

    std::string host_;
    uint16_t port_ = 0;
    int replyTimeoutMs_ = kReplyTimeoutMs;
    std::unique_ptr<platform::TcpSocket> socket_;
    PlcReconnectGate gate_;
    std::function<int()> onConnected_;
};

} // namespace plc
