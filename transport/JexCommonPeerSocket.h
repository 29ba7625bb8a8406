#pragma once
// The buffered end of one accepted connection of a JexCommonServerSocket. The raw receive
// thread puts every chunk into the receive stream and signals the data-arrived event; the
// subclass's reader thread (its Execute) takes whole pieces of its message format with Read.
//
// A subclass supplies Execute, starts its thread at the end of its constructor and stops it
// (Shutdown, or Stop) first in its destructor. Peers are made by JexCommonServerSocket::CreatePeer and
// deleted by the server after its OnPeerClosed: taken out of its map under the server's
// lock, deleted outside it.
#include "common/JexEvent.h"
#include "common/JexThread.h"
#include "transport/SocketReceiveStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

class JexCommonServerSocket;

class JexCommonPeerSocket : public JexThread {
public:
    JexCommonPeerSocket(JexCommonServerSocket* owner, uint32_t connectionId);
    ~JexCommonPeerSocket() override;

    // Sends through the owner on this connection; nothing for 0 bytes. Blocking (bounded).
    void Send(const uint8_t* bytes, uint32_t count);
    bool IsReceiveEmpty() const;
    uint32_t GetAvailableSize() const;
    // Exactly count bytes, or 0 and nothing taken when fewer are unread.
    uint32_t Read(void* buffer, uint32_t count);
    void ClearReceived();
    // True while bytes have arrived that the receive thread has not yet put into the stream.
    bool HasBytesInSystemBuffer() const;

    // One trace line, to the owner's log with "[id] " in front.
    virtual void WriteLog(const std::string& line);
    // Each line through WriteLog with "[id] " in front (so the owner sees the prefix twice).
    virtual void WriteLogLines(const std::vector<std::string>& lines);
    virtual void WriteLogList(const std::list<std::string>& lines);
    // The receive step, on the raw receive thread under the owner's lock.
    virtual void OnReceive(const uint8_t* bytes, uint32_t count);
    // The receive step for bytes not yet received, the same way: the stream receives them
    // straight into its buffer, which spares a copy. Bytes not taken here (traces on, or no room
    // for a whole chunk under the stream's limits) reach OnReceive. A subclass whose OnReceive
    // must see every chunk overrides this to take none.
    virtual void OnReceiveChunk(SocketChunk& chunk);

    // The far end closed the connection, and everything it sent is in the stream: a subclass
    // whose reader takes whole messages lets it take those before the peer goes (bounded, and
    // only while giveUp says no). Called by the owner before the peer is deleted; the base has
    // no reader and returns at once.
    virtual void FinishReceived(const std::function<bool()>& giveUp);
    // This end shut the connection down (Disconnect, or bytes past the stream's limits), not
    // the far end: what the stream holds is not to be read.
    bool ClosedHere() const { return closedHere_; }

    uint32_t GetConnectionId() const { return connectionId_; }
    JexCommonServerSocket* GetOwner() const { return owner_; }
    bool GetTraceEnabled() const { return traceEnabled_; }
    bool GetTraceHexDump() const { return traceHexDump_; }

protected:
    // Signalled after every received chunk (auto-reset), and when the reader is asked to stop,
    // so a reader that waits on it sees Terminated at once.
    JexEvent& GetDataArrivedEvent() { return dataArrived_; }
    void WakeForStop() override { dataArrived_.Set(); }
    // Tick count (GetTickCount, zero-extended) of the last received chunk; 0 until one came.
    uint64_t GetReceiveTick() const { return receiveTick_; }
    void SetReceiveTick(uint64_t tick) { receiveTick_ = tick; }
    // Shuts this connection down; the owner then reports it closed and deletes this peer.
    void Disconnect();

private:
    JexEvent dataArrived_;
    std::atomic<uint64_t> receiveTick_{0};
    std::atomic<bool> closedHere_{false};
    uint32_t connectionId_;
    JexCommonServerSocket* owner_;
    SocketReceiveStream received_;
    bool traceEnabled_;
    bool traceHexDump_;
};
