#pragma once
// One connection: a client that connects to a host and port and reconnects after every
// failure, or a listener that accepts one peer at a time and listens again when it goes.
//
// States: 0 idle, 1 connect, 2 reconnect wait, 3 listen, 4 accept, 5 connected. In client
// mode the connected flag means a confirmed link: the first received byte, or 300 ms without
// error after the connect, sets it; a lost connection clears it at once and the next connect
// follows about 1,000 ms later; so does one whose other end vanished without a word, which
// fails after the keep-alive times (platform::TcpSocket::SetKeepAlive). A failed connect,
// name lookup or socket creation is tried again after the reconnect wait of 500 ms; so is a
// failed listen in listen mode. The first
// failure of such a run is logged with its reason (the host and port, or the port). An
// unexpected error of the socket's thread is logged the same way, and the socket starts
// afresh after a pause instead of stopping.
//
// The socket's thread sleeps until something happens: Open, Close, a stop, data, the end of
// the connection or of the accepted peer; it wakes by itself only when a named time runs out
// (the reconnect wait, the pauses, the confirmation of a silent connection).
//
// DataReadEvent is raised on the socket's own thread (client mode) or on the accepted peer's
// receive thread (listen mode); ConnectedEvent on the socket's own thread when a connection has
// been made or accepted, before any of its bytes are reported. Neither is raised after Close or
// the destructor has returned.
#include "common/JexCriticalSection.h"
#include "platform/TcpSocket.h"
#include "transport/JexCppEvent.h"
#include "transport/JexPeerSocket.h"
#include "transport/SocketThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class JexSingleSocket : public SocketThread {
public:
    static constexpr uint32_t kReconnectWaitMs = 500;
    // A client reports a silent connection as connected after this long.
    static constexpr uint32_t kConnectConfirmMs = 300;
    // Longest wait for a connect to complete.
    static constexpr int kConnectTimeoutMs = 3000;

    JexSingleSocket();
    ~JexSingleSocket() override;

    // Offered each chunk of a confirmed connection before DataReadEvent, on the same thread: a
    // chunk taken here is not reported there.
    JexSocketChunkEvent ChunkEvent;
    JexSocketDataReadEvent DataReadEvent;
    JexSocketConnectedEvent ConnectedEvent;

    // The setters (SetPort too) are ignored while opened.
    void SetClientMode(bool clientMode);
    void SetHost(const std::string& host);
    // Client mode: starts connecting. Listen mode: listens on the caller's thread (a failure
    // is tried again by the socket's thread).
    void Open();
    void Close();
    bool IsConnected() const { return connected_; }
    // Sends every byte while connected (blocking, bounded); dropped in any other state.
    void Send(const uint8_t* bytes, uint32_t count);
    // True while bytes have arrived on the present connection that have not been received yet.
    bool HasBytesInSystemBuffer() const;
    // Shuts the present connection down; it is then handled as a lost connection, and no data
    // event follows for it (not even for bytes received already).
    void Disconnect();
    // Listen mode: the port listened on, 0 while not listening.
    uint16_t GetLocalPort() const;
    // For messages: "connection to host:port" in client mode, "connection on port N" in listen
    // mode.
    std::string ConnectionText() const;

    // Bound to the accepted peer's chunk and data events.
    void OnPeerChunk(uint32_t connectionId, SocketChunk& chunk);
    void OnPeerData(uint32_t connectionId, const uint8_t* bytes, uint32_t count);

protected:
    void Execute() override;
    void WakeForStop() override;

private:
    // Bound to the accepted peer's closed event: wakes the thread to listen again.
    void OnPeerClosed(JexPeerSocket* peer);
    // The accepted peer's warning.
    void OnPeerLog(const std::string& line);
    // The socket while the state is `state`; null in any other.
    std::shared_ptr<platform::TcpSocket> SocketIn(uint8_t state) const;
    // The accepted peer while connected (server mode); null otherwise.
    std::shared_ptr<JexPeerSocket> ConnectedPeer() const;
    // Sleeps while the socket waits for something outside its thread.
    void WaitForWork();
    void Reset();
    void ConnectStep();
    void ConnectFailed();
    void RaiseConnected();
    void ReconnectWaitStep();
    bool Listen();
    void AcceptStep();
    void ClientConnectedStep(uint8_t* buffer);
    // Offers the next chunk of the client's confirmed connection through ChunkEvent.
    void OfferChunk(SocketChunk& chunk);
    void ConnectionLost();
    void ListenConnectedStep();

    std::shared_ptr<platform::TcpSocket> socket_;
    std::shared_ptr<JexPeerSocket> acceptedPeer_;
    std::atomic<uint8_t> state_{0};
    std::atomic<uint32_t> openCount_{0}; // tells a connect begun before Close and Open apart
    std::atomic<bool> connected_{false};
    std::atomic<bool> dropped_{false}; // Disconnect gave the present connection up; written under lock_
    std::atomic<bool> clientMode_{false};
    std::string host_ = "127.0.0.1"; // guarded by lock_
    uint16_t boundPort_ = 0;         // guarded by lock_
    mutable JexCriticalSection lock_;
    // Held while the data event is raised; Close waits for it.
    std::recursive_mutex raising_;
    std::mutex sendMutex_;
    // The socket's thread only:
    uint32_t connectTick_ = 0;
    uint32_t retryTick_ = 0;
};
