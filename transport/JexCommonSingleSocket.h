#pragma once
// A buffered single connection: owns a JexSingleSocket and puts every chunk it receives into
// the receive stream, signalling the data-arrived event; the subclass's reader thread (its
// Execute) takes whole pieces of its message format with Read. Each new connection starts with
// an empty stream: bytes left unread from a lost connection never run into the next one's.
//
// A subclass supplies Execute and WriteLog, starts its thread at the end of its constructor and
// calls Shutdown() (or Stop()) first in its destructor. These also end the calls that the
// socket's own thread makes into the subclass (its traces and warnings), so none reaches a
// subclass that is being destroyed. There is no close operation: the connection ends with the
// object.
#include "common/JexEvent.h"
#include "common/JexThread.h"
#include "transport/JexSingleSocket.h"
#include "transport/SocketReceiveStream.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JexCommonSingleSocket : public JexThread {
public:
    JexCommonSingleSocket();
    ~JexCommonSingleSocket() override;

    // Take effect only before Open.
    void SetClientMode(bool clientMode);
    void SetHost(const std::string& host);
    void SetPort(int port);
    // Not opened, with a warning, when the reader thread could not be made.
    void Open();
    bool IsConnected() const;
    // The port listened on in listen mode, 0 while not listening.
    uint16_t GetLocalPort() const;

    // Sends while connected (blocking, bounded); dropped otherwise and for 0 bytes.
    void Send(const uint8_t* bytes, uint32_t count);
    bool IsReceiveEmpty() const;
    uint32_t GetAvailableSize() const;
    // Names no connection in Read and ClearReceived: they act on whatever is unread.
    static constexpr uint64_t kAnyConnection = SocketReceiveStream::kAnyConnection;
    // Exactly count bytes, or 0 and nothing taken when fewer are unread. A reader that names the
    // connection (GetConnectionCount) it reads gets nothing once the next one has begun.
    uint32_t Read(void* buffer, uint32_t count, uint64_t connection = kAnyConnection);
    // Discards what is unread; nothing once the named connection has ended.
    void ClearReceived(uint64_t connection = kAnyConnection);
    // True while bytes have arrived that the receive thread has not yet put into the stream.
    bool HasBytesInSystemBuffer() const;
    // The receive step, on the raw socket's receiving thread.
    void OnReceive(const uint8_t* bytes, uint32_t count);
    // The same for bytes not yet received: the stream receives them straight into its buffer.
    // Bytes not taken here (traces on, or no room for a whole chunk under the stream's limits)
    // reach OnReceive.
    void OnReceiveChunk(SocketChunk& chunk);

    virtual void WriteLog(const std::string& line) = 0;
    virtual void WriteLogLines(const std::vector<std::string>& lines);
    virtual void WriteLogList(const std::list<std::string>& lines);

    bool GetTraceEnabled() const { return traceEnabled_; }
    bool GetTraceHexDump() const { return traceHexDump_; }

protected:
    // Both flags start false; a subclass that wants traces switches them on.
    void SetTraceEnabled(bool enabled) { traceEnabled_ = enabled; }
    void SetTraceHexDump(bool enabled) { traceHexDump_ = enabled; }
    // Stop and Shutdown of the reader thread, after shutting the socket's calls into the
    // subclass off.
    void Stop();
    void Shutdown();
    // Signalled after every received chunk (auto-reset), and when the reader is asked to stop,
    // so a reader that waits on it sees Terminated at once.
    JexEvent& GetDataArrivedEvent() { return dataArrived_; }
    void WakeForStop() override { dataArrived_.Set(); }
    // Tick count (GetTickCount, zero-extended) of the last received chunk; 0 until one came.
    uint64_t GetReceiveTick() const { return receiveTick_; }
    void SetReceiveTick(uint64_t tick) { receiveTick_ = tick; }
    // Shuts the present connection down; it is then handled as a lost one (a client connects
    // again after its wait). Bytes it delivered stay in the received stream until the next
    // connection starts.
    void Disconnect();
    // How many connections have started; it grows when the stream is emptied for a new one, so
    // a reader in the middle of a piece can tell that the rest will not come.
    uint64_t GetConnectionCount() const { return received_.Connection(); }

private:
    // Runs a call into the subclass from the socket's thread, unless Stop has begun.
    template <typename Call>
    void CallSubclass(Call call);
    void CloseSubclassCalls();
    void OnSocketLog(const std::string& line);
    void OnConnected();

    JexEvent dataArrived_;
    std::atomic<uint64_t> receiveTick_{0};
    std::unique_ptr<JexSingleSocket> raw_;
    SocketReceiveStream received_;
    std::atomic<bool> traceEnabled_{false};
    std::atomic<bool> traceHexDump_{false};
    std::mutex subclassCalls_;
    bool subclassCallsOpen_ = true; // guarded by subclassCalls_
};
