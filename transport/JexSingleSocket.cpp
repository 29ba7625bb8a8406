#include "transport/JexSingleSocket.h"

#include "platform/SystemErrorText.h"
#include "platform/Tick.h"
#include "transport/SocketChunk.h"
#include "transport/UnservedConnectionWarning.h"

#include <string>
#include <vector>

namespace {

// An empty host connects to this machine.
std::string HostAndPort(const std::string& host, uint16_t port) {
    return (host.empty() ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
}

} // namespace

JexSingleSocket::JexSingleSocket() {
    // The thread idles until Open.
    JexThread::Start();
}

JexSingleSocket::~JexSingleSocket() {
    Close();
    Finish();
}

void JexSingleSocket::SetClientMode(bool clientMode) {
    if (!opened_) clientMode_ = clientMode;
}

void JexSingleSocket::SetHost(const std::string& host) {
    if (opened_) return;
    std::lock_guard<JexCriticalSection> guard(lock_);
    host_ = host;
}

void JexSingleSocket::Open() {
    if (opened_) return;
    if (GetThreadId() == 0) {
        // Only the socket's thread connects, accepts and receives: opened without it, nothing
        // would happen and nothing would say why.
        LogEvent.Invoke("Warning! The " + ConnectionText() + " is not opened (no thread could be made for it).");
        return;
    }
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        connected_ = false;
        ++openCount_;
        opened_ = true;
        if (clientMode_) {
            state_ = 1;
        } else {
            // Listening at once, so the port is taken when Open returns; a failure is tried
            // again by the thread.
            state_ = 3;
            Listen();
        }
    }
    wake_.Set();
}

void JexSingleSocket::Close() {
    std::shared_ptr<platform::TcpSocket> socket;
    std::shared_ptr<JexPeerSocket> peer;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        connected_ = false;
        opened_ = false;
        state_ = 0;
        socket = std::move(socket_);
        peer = std::move(acceptedPeer_);
        boundPort_ = 0;
    }
    // Wakes the socket's thread from its wait, poll or pause; it lets go of the socket at once,
    // and a listened port is free.
    wake_.Set();
    platform::ShutdownAndRelease(socket, WorkerExit::IsCurrentThread(*this) ? 0 : 1000);
    if (peer) {
        try {
            peer->Terminate();
            peer.reset();
        } catch (...) {
        }
    }
    // A data event being raised on the socket's thread has ended.
    std::lock_guard<std::recursive_mutex> barrier(raising_);
}

void JexSingleSocket::Reset() {
    if (!opened_) return;
    std::shared_ptr<platform::TcpSocket> socket;
    std::shared_ptr<JexPeerSocket> peer;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        connected_ = false;
        if (state_ == 0) return;
        socket = std::move(socket_);
        peer = std::move(acceptedPeer_);
        boundPort_ = 0;
        state_ = clientMode_ ? 1 : 3;
    }
    if (socket) socket->Shutdown();
    if (peer) peer->Terminate();
}

std::shared_ptr<platform::TcpSocket> JexSingleSocket::SocketIn(uint8_t state) const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return state_ == state ? socket_ : nullptr;
}

std::shared_ptr<JexPeerSocket> JexSingleSocket::ConnectedPeer() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return state_ == 5 ? acceptedPeer_ : nullptr;
}

void JexSingleSocket::Send(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || bytes == nullptr || state_ != 5) return;
    if (!clientMode_) {
        if (const std::shared_ptr<JexPeerSocket> peer = ConnectedPeer()) peer->Send(bytes, count);
        return;
    }
    const std::shared_ptr<platform::TcpSocket> socket = SocketIn(5);
    if (!socket) return;
    bool sent;
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        sent = socket->SendAll(bytes, count, JexPeerSocket::kSendTimeoutMs);
    }
    // Cut short in the middle of a message: the thread sees a lost connection and reconnects.
    if (!sent) socket->Shutdown();
}

bool JexSingleSocket::HasBytesInSystemBuffer() const {
    if (state_ != 5) return false;
    if (!clientMode_) {
        const std::shared_ptr<JexPeerSocket> peer = ConnectedPeer();
        return peer && peer->HasBytesInSystemBuffer();
    }
    const std::shared_ptr<platform::TcpSocket> socket = SocketIn(5);
    return socket && socket->BytesWaiting() > 0;
}

void JexSingleSocket::Disconnect() {
    std::shared_ptr<platform::TcpSocket> socket;
    std::shared_ptr<JexPeerSocket> peer;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (state_ != 5) return;
        dropped_ = true;
        socket = socket_;
        peer = acceptedPeer_;
    }
    if (socket) socket->Shutdown();
    if (peer) peer->Close();
}

uint16_t JexSingleSocket::GetLocalPort() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return boundPort_;
}

void JexSingleSocket::OnPeerChunk(uint32_t, SocketChunk& chunk) { OfferChunk(chunk); }

void JexSingleSocket::OnPeerData(uint32_t, const uint8_t* bytes, uint32_t count) {
    if (!connected_) {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (opened_ && state_ == 5) connected_ = true;
    }
    std::lock_guard<std::recursive_mutex> raising(raising_);
    if (opened_ && state_ == 5 && !dropped_) DataReadEvent.Invoke(bytes, count);
}

void JexSingleSocket::OnPeerClosed(JexPeerSocket*) { wake_.Set(); }

void JexSingleSocket::Execute() {
    const auto exitToken = exit_.Enter();
    std::vector<uint8_t> buffer(JexPeerSocket::kChunkSize);
    for (;;) {
        WaitForWork();
        if (Terminated()) break;
        if (!opened_) continue;
        try {
            switch (state_) {
            case 1:
                ConnectStep();
                break;
            case 2:
                ReconnectWaitStep();
                break;
            case 3:
                if (Listen())
                    wake_.Set();
                else
                    Pause(500);
                break;
            case 4:
                AcceptStep();
                break;
            case 5:
                if (clientMode_)
                    ClientConnectedStep(buffer.data());
                else
                    ListenConnectedStep();
                break;
            default:
                break;
            }
        } catch (...) {
            // The socket must not stop unseen: say why, then start afresh after a pause.
            LogException("starting again");
            Reset();
            Pause(500);
        }
    }
    Close();
}

void JexSingleSocket::WaitForWork() {
    // A wake taken by a pause may have been the stop's: look before sleeping.
    if (Terminated()) return;
    const uint8_t state = state_;
    if (!opened_ || state == 0 || (state == 5 && !clientMode_)) {
        // Closed, or serving an accepted peer: Open, Close, a stop or the peer's end wakes it.
        wake_.Wait(JexEvent::kInfinite);
    } else if (state == 2) {
        // Until the reconnect wait has passed.
        const uint32_t waited = platform::GetTickCount() - retryTick_;
        wake_.Wait(waited <= kReconnectWaitMs ? kReconnectWaitMs + 1 - waited : 0);
    }
    // Connecting and listening go on at once; accepting and receiving wait in their own poll.
}

void JexSingleSocket::WakeForStop() {
    std::shared_ptr<platform::TcpSocket> socket;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        socket = socket_;
    }
    // A stop ends the connection or the listening: the thread closes the socket on its way out.
    StopWaitingOn(socket);
}

std::string JexSingleSocket::ConnectionText() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return clientMode_ ? "connection to " + HostAndPort(host_, Port()) : "connection on port " + std::to_string(Port());
}

void JexSingleSocket::ConnectStep() {
    const uint32_t openCount = openCount_;
    std::string host;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        host = host_;
    }
    const uint16_t port = Port();
    platform::TcpSocket socket = platform::TcpSocket::Create();
    if (!socket.IsValid()) {
        LogFailureOnce("Warning! Socket could not be created; trying again.");
        ConnectFailed();
        return;
    }
    socket.SetReuseAddress();
    socket.SetBufferSizes(platform::TcpSocket::kBufferSize);
    socket.SetKeepAlive();
    uint32_t address = 0;
    if (!platform::ResolveIpv4(host, &address)) {
        LogFailureOnce("Warning! Host '" + host + "' could not be resolved; trying again.");
        ConnectFailed();
        return;
    }
    auto cancelled = [&] { return Terminated() || !opened_ || state_ != 1 || openCount_ != openCount; };
    int error = 0;
    if (!socket.Connect(address, port, kConnectTimeoutMs, cancelled, &error)) {
        if (!cancelled())
            LogFailureOnce("Warning! Connection to " + HostAndPort(host, port) + " failed (" +
                           platform::SystemErrorText(error) + "); trying again.");
        ConnectFailed();
        return;
    }
    // The run of failures ends once the connection is confirmed: a peer that closes every
    // connection at once (at its limit, or not the server meant) goes on failing.
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (!opened_ || state_ != 1 || openCount_ != openCount) return; // closed meanwhile: the socket goes
        socket_ = std::make_shared<platform::TcpSocket>(std::move(socket));
        connected_ = false;
        dropped_ = false;
        connectTick_ = platform::GetTickCount();
        state_ = 5;
    }
    // This thread receives too, so nothing of the connection has been reported yet.
    RaiseConnected();
}

void JexSingleSocket::RaiseConnected() {
    std::lock_guard<std::recursive_mutex> raising(raising_);
    if (opened_ && state_ == 5) ConnectedEvent.Invoke();
}

void JexSingleSocket::ConnectFailed() {
    Reset();
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (!opened_ || state_ != 1) return;
    retryTick_ = platform::GetTickCount();
    state_ = 2;
}

void JexSingleSocket::ReconnectWaitStep() {
    const uint32_t now = platform::GetTickCount();
    if (now < retryTick_) retryTick_ = now; // the counter wrapped: the wait starts again
    if (now - retryTick_ <= kReconnectWaitMs) return;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (state_ == 2) state_ = 1;
    }
    wake_.Set();
}

bool JexSingleSocket::Listen() {
    platform::TcpSocket socket = OpenListeningSocket();
    if (!socket.IsValid()) return false;
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (!opened_ || state_ != 3) return false;
    boundPort_ = socket.LocalPort();
    socket_ = std::make_shared<platform::TcpSocket>(std::move(socket));
    state_ = 4;
    return true;
}

void JexSingleSocket::AcceptStep() {
    std::shared_ptr<platform::TcpSocket> listening = SocketIn(4);
    if (!listening) return;
    platform::TcpSocket client = AcceptOn(*listening);
    if (!client.IsValid()) return;
    client.SetBufferSizes(platform::TcpSocket::kBufferSize);
    client.SetKeepAlive();
    auto peer = std::make_shared<JexPeerSocket>(std::move(client));
    if (peer->GetThreadId() == 0) {
        // Without its receive thread the peer would never end, and the port would never be
        // listened on again: closed at once (by the peer's end), and the port still listens.
        LogFailureOnce(UnservedConnectionWarning(listening->LocalPort()));
        return;
    }
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (!opened_ || state_ != 4 || socket_ != listening) return;
        // One peer at a time: stop listening, so further connects are refused.
        socket_.reset();
        boundPort_ = 0;
    }
    listening->Shutdown();
    listening.reset();
    peer->ChunkEvent.SetHandler(this, &JexSingleSocket::OnPeerChunk);
    peer->DataReadEvent.SetHandler(this, &JexSingleSocket::OnPeerData);
    peer->ClosedEvent.SetHandler(this, &JexSingleSocket::OnPeerClosed);
    peer->LogEvent.SetHandler(this, &JexSingleSocket::OnPeerLog);
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (!opened_ || state_ != 4) return;
        acceptedPeer_ = peer;
        connected_ = false;
        dropped_ = false;
        state_ = 5;
    }
    // Before the peer's receive thread starts, so before any of its bytes.
    RaiseConnected();
    peer->Start();
    FailuresOver();
    wake_.Set();
}

void JexSingleSocket::OnPeerLog(const std::string& line) { LogEvent.Invoke(line); }

void JexSingleSocket::ClientConnectedStep(uint8_t* buffer) {
    const std::shared_ptr<platform::TcpSocket> socket = SocketIn(5);
    if (!socket) return;
    // A confirmed connection waits for data or its end; an unconfirmed one at most until it
    // has stood long enough to count as confirmed.
    int wait = platform::TcpSocket::kNoTimeLimit;
    if (!connected_) {
        const uint32_t stood = platform::GetTickCount() - connectTick_;
        wait = stood <= kConnectConfirmMs ? static_cast<int>(kConnectConfirmMs + 1 - stood) : 0;
    }
    if (!socket->WaitReadable(wait)) {
        // A silent connection counts as confirmed once it has stood for a while.
        const uint32_t now = platform::GetTickCount();
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (state_ != 5 || socket_ != socket || connected_) return;
        if (now < connectTick_) {
            connectTick_ = now; // the counter wrapped: the measurement starts again
        } else if (now - connectTick_ > kConnectConfirmMs) {
            connected_ = true;
            FailuresOver();
        }
        return;
    }
    // Everything waiting, chunk by chunk.
    while (!Terminated()) {
        SocketChunk chunk(*socket, JexPeerSocket::kChunkSize, [this] { return opened_ && state_ == 5 && !dropped_; });
        OfferChunk(chunk);
        const int received = chunk.Taken() ? chunk.Result() : socket->ReceiveWaiting(buffer, JexPeerSocket::kChunkSize);
        if (received == -2) return;
        if (received <= 0) {
            ConnectionLost();
            return;
        }
        {
            std::lock_guard<JexCriticalSection> guard(lock_);
            if (state_ == 5 && socket_ == socket && !connected_) {
                connected_ = true;
                FailuresOver();
            }
        }
        if (!chunk.Taken()) {
            std::lock_guard<std::recursive_mutex> raising(raising_);
            // A connection given up by Disconnect delivers nothing more, not even what has arrived.
            if (opened_ && state_ == 5 && connected_ && !dropped_)
                DataReadEvent.Invoke(buffer, static_cast<uint32_t>(received));
        }
        // A short chunk took all that was waiting: wait again rather than ask for nothing.
        if (static_cast<uint32_t>(received) < JexPeerSocket::kChunkSize) return;
    }
}

void JexSingleSocket::OfferChunk(SocketChunk& chunk) {
    // The first chunk confirms the connection on the data event's way.
    if (!connected_) return;
    std::lock_guard<std::recursive_mutex> raising(raising_);
    if (opened_ && state_ == 5 && !dropped_) ChunkEvent.Invoke(chunk);
}

void JexSingleSocket::ConnectionLost() {
    // The other end closed it: said once per run of failures. One given up by Disconnect or
    // Close was said, if at all, where it was given up.
    std::string lost;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (opened_ && state_ == 5 && !dropped_) lost = "Warning! Connection to " + HostAndPort(host_, Port()) + " lost; trying again.";
    }
    if (!lost.empty()) LogFailureOnce(lost);
    // Two pauses of the reconnect wait before the next connect.
    Reset();
    Pause(static_cast<int>(2 * kReconnectWaitMs));
}

void JexSingleSocket::ListenConnectedStep() {
    std::shared_ptr<JexPeerSocket> peer;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        peer = acceptedPeer_;
    }
    if (!peer) return;
    // The peer counts as connected from its start until its receive thread ends, and that end
    // wakes this thread (OnPeerClosed): then listen again.
    if (!peer->IsConnected()) {
        Reset();
        return;
    }
    if (!connected_) {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (state_ == 5 && acceptedPeer_ == peer) connected_ = true;
    }
}

