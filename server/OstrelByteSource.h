#pragma once
// What the frame reader needs of a connection: its received bytes, the data-arrived signal, the
// tick count of the last received bytes and a way to drop the connection. The link sockets
// supply it from their base classes; tests supply it without a socket.
#include <cstdint>

class OstrelByteSource {
public:
    virtual ~OstrelByteSource() = default;

    // Waits at most that long for the data-arrived signal.
    virtual void WaitForData(uint32_t milliseconds) = 0;
    // Sets the signal, so that the next wait returns at once.
    virtual void SignalData() = 0;
    virtual uint32_t GetAvailableSize() const = 0;
    // Exactly count bytes of the numbered connection (GetConnectionNumber), or none (false) when
    // fewer are unread or that connection has ended: a reader that looked at the number just
    // before the next connection began must not take the new one's bytes for the old one's.
    virtual bool Read(void* buffer, uint32_t count, uint64_t connection) = 0;
    // Discards what is unread of the numbered connection; nothing once it has ended.
    virtual void ClearReceived(uint64_t connection) = 0;
    // Tick count (32-bit, zero-extended) at which the last bytes arrived.
    virtual uint64_t GetReceiveTick() const = 0;
    virtual void SetReceiveTick(uint64_t tick) = 0;
    // True while bytes have arrived that are not yet among the received ones: the system holds
    // them until the receiving thread takes them.
    virtual bool HasBytesInSystemBuffer() const { return false; }
    // Drops the connection (a client side connects again) and discards every byte that came on it.
    virtual void CloseConnection() = 0;
    // Grows whenever a new connection starts with an empty stream (a client side that connected
    // again); a frame begun on the last connection will not be completed. Constant for a
    // source with one connection.
    virtual uint64_t GetConnectionNumber() const { return 0; }
};
