#pragma once
// Bytes waiting on a connection, offered to the socket's owner before the socket receives them
// into a buffer of its own: an owner with room at hand (a receive stream) receives them straight
// there, which spares copying every byte once more out of the socket's buffer. A chunk nobody
// takes is received by the socket and reported through its data event as before.
#include "platform/TcpSocket.h"

#include <cstdint>
#include <functional>
#include <utility>

class SocketChunk {
public:
    // keep is asked once the bytes have arrived: false when the connection was given up
    // meanwhile, and its bytes are then dropped, as the socket drops a chunk it no longer reports.
    SocketChunk(platform::TcpSocket& socket, uint32_t most, std::function<bool()> keep)
        : socket_(socket), most_(most), keep_(std::move(keep)) {}
    SocketChunk(const SocketChunk&) = delete;
    SocketChunk& operator=(const SocketChunk&) = delete;

    // The most bytes the chunk brings: the room a taker has ready.
    uint32_t Most() const { return most_; }

    // Takes the chunk: receives at most Most() bytes into room, once. Returns the bytes the
    // taker keeps (0: none arrived, the connection ended, or it was given up).
    uint32_t ReceiveInto(uint8_t* room) {
        if (taken_) return 0;
        taken_ = true;
        result_ = socket_.ReceiveWaiting(room, most_);
        if (result_ <= 0 || (keep_ && !keep_())) return 0;
        kept_ = static_cast<uint32_t>(result_);
        return kept_;
    }

    bool Taken() const { return taken_; }
    // What the receive gave, as platform::TcpSocket::ReceiveWaiting reports it.
    int Result() const { return result_; }
    uint32_t Kept() const { return kept_; }

private:
    platform::TcpSocket& socket_;
    const uint32_t most_;
    std::function<bool()> keep_;
    bool taken_ = false;
    int result_ = -2;
    uint32_t kept_ = 0;
};
