#pragma once
// A connection's receiving, handed for a while from the socket's receive thread to a reader
// thread that waits for bytes. The reader then receives them itself, straight into its own
// buffer, and the receive thread stands aside, asleep, until the lease is given back (when the
// object goes). So a reader that waits for bytes does not wait for a second thread to receive
// them and wake it, and each byte is copied once, by the system, to where the reader wants it.
//
// The lease ends by itself when the connection does (its end, a lost or given-up connection,
// a close): Receive then says so, and the receive thread, which takes over again, reports the
// end as it always does. A lease is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>

class SocketReceiveLease {
public:
    virtual ~SocketReceiveLease() = default;

    // Waits at most milliseconds until something can be received (bytes, or the connection's
    // end); false when nothing came. Holds no lock of the connection while it waits.
    virtual bool WaitReadable(int milliseconds) = 0;
    // Where one receive puts the bytes: first is filled before anything goes to second (which
    // may be empty).
    struct Pieces {
        uint8_t* first = nullptr;
        size_t firstSize = 0;
        uint8_t* second = nullptr;
        size_t secondSize = 0;
    };
    // Receives what is waiting, without waiting, while no other receive of the connection can
    // run: pieces() gives where the bytes go (it runs first, under the connection's receive
    // lock), and store(count) runs with what was received, only while the connection still
    // delivers its bytes (bytes received after it was given up are dropped, as its receive
    // thread would drop them). Returns count (> 0), kNothing when nothing was waiting, or kEnded
    // when the lease has ended: the caller lets it go.
    virtual int Receive(const std::function<Pieces()>& pieces, const std::function<void(size_t)>& store) = 0;

    static constexpr int kNothing = -2;
    static constexpr int kEnded = -1;
};
