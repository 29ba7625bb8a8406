#include "transport/JexServerSocket.h"

#include "transport/UnservedConnectionWarning.h"

#include <algorithm>
#include <string>

namespace {

uint32_t CurrentThreadId() { return WorkerExit::CurrentThreadId(); }

} // namespace

JexServerSocket::JexServerSocket() {
    // The accept thread idles until Open.
    JexThread::Start();
}

JexServerSocket::~JexServerSocket() {
    Close();
    Finish();
}

void JexServerSocket::Open() {
    if (opened_) return;
    if (GetThreadId() == 0) {
        // Only the accept thread listens: opened without it, the port would never be listened
        // on and nothing would say why.
        LogEvent.Invoke("Warning! Port " + std::to_string(Port()) +
                        " is not listened on (no thread could be made to accept connections).");
        return;
    }
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        state_ = 1;
        opened_ = true;
    }
    wake_.Set();
}

void JexServerSocket::Close() {
    std::shared_ptr<platform::TcpSocket> listening;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        opened_ = false;
        state_ = 0;
        listening = std::move(listening_);
        boundPort_ = 0;
    }
    // Wakes the accept thread from its accept or pause; it lets go of the socket at once, and
    // the port is free again.
    wake_.Set();
    const bool onAcceptThread = WorkerExit::IsCurrentThread(*this);
    platform::ShutdownAndRelease(listening, onAcceptThread ? 0 : 1000);
    if (!onAcceptThread) {
        // A connection being taken in is in the map with its connected event raised, or dropped.
        std::lock_guard<std::mutex> barrier(acceptStep_);
    }
    DropPeers();
    WaitForClosingPeers();
}

std::shared_ptr<JexPeerSocket> JexServerSocket::FindPeer(uint32_t connectionId) const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    auto it = peers_.find(connectionId);
    return it == peers_.end() ? nullptr : it->second;
}

void JexServerSocket::SendToPeer(uint32_t connectionId, const uint8_t* bytes, uint32_t count) {
    if (count < 1) return;
    // The reference keeps the peer, and with it its descriptor, alive during the send.
    if (std::shared_ptr<JexPeerSocket> peer = FindPeer(connectionId)) peer->Send(bytes, count);
}

bool JexServerSocket::PeerHasBytesInSystemBuffer(uint32_t connectionId) const {
    const std::shared_ptr<JexPeerSocket> peer = FindPeer(connectionId);
    return peer && peer->HasBytesInSystemBuffer();
}

void JexServerSocket::ClosePeer(uint32_t connectionId) {
    if (std::shared_ptr<JexPeerSocket> peer = FindPeer(connectionId)) peer->Close();
}

std::shared_ptr<platform::TcpSocket> JexServerSocket::ListeningSocket() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return listening_;
}

uint16_t JexServerSocket::GetLocalPort() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return boundPort_;
}

void JexServerSocket::OnPeerChunk(uint32_t connectionId, SocketChunk& chunk) { ChunkEvent.Invoke(connectionId, chunk); }

void JexServerSocket::OnPeerData(uint32_t connectionId, const uint8_t* bytes, uint32_t count) {
    DataReadEvent.Invoke(connectionId, bytes, count);
}

void JexServerSocket::OnPeerLog(const std::string& line) { LogEvent.Invoke(line); }

void JexServerSocket::OnPeerClosed(JexPeerSocket* peer) {
    const uint32_t id = peer->GetConnectionId();
    std::shared_ptr<JexPeerSocket> owned;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        auto it = peers_.find(id);
        if (it == peers_.end() || it->second.get() != peer) return; // dropped by the server
        owned = std::move(it->second);
        peers_.erase(it);
        std::lock_guard<std::mutex> closing(closingMutex_);
        closingThreads_.insert(CurrentThreadId());
        std::erase_if(finishing_, [](const WorkerExit& exit) { return exit.Finished(); });
        finishing_.push_back(peer->GetWorkerExit());
    }
    DisconnectedEvent.Invoke(id);
    try {
        owned.reset();
    } catch (...) {
    }
    std::lock_guard<std::mutex> closing(closingMutex_);
    closingThreads_.erase(closingThreads_.find(CurrentThreadId()));
    closingDone_.notify_all();
}

void JexServerSocket::Execute() {
    const auto exitToken = exit_.Enter();
    for (;;) {
        // Closed, the thread sleeps until Open, Close or a stop wakes it (a wake taken by a
        // pause may have been the stop's, hence the look first); listening goes on at once, and
        // accepting waits in its own poll until a connection comes or the socket is shut down.
        if (!opened_ && !Terminated()) wake_.Wait(JexEvent::kInfinite);
        if (Terminated()) break;
        try {
            if (!opened_) continue;
            if (state_ == 1)
                ListenStep();
            else if (state_ == 2)
                AcceptStep();
        } catch (...) {
            // Accepting must not end unseen: say why, then go on after a pause.
            LogException("going on");
            Pause(500);
        }
    }
    Close();
}

void JexServerSocket::WakeForStop() {
    // A stop ends accepting: the thread closes the server on its way out.
    StopWaitingOn(ListeningSocket());
}

void JexServerSocket::ListenStep() {
    // Close waits for the step, so no warning reaches an owner that is going away.
    std::lock_guard<std::mutex> step(acceptStep_);
    if (!opened_ || state_ != 1) return;
    platform::TcpSocket socket = OpenListeningSocket();
    if (!socket.IsValid()) {
        Reset();
        Pause(500);
        return;
    }
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (!opened_ || state_ != 1) return; // closed meanwhile: the socket goes
    boundPort_ = socket.LocalPort();
    listening_ = std::make_shared<platform::TcpSocket>(std::move(socket));
    state_ = 2;
}

void JexServerSocket::AcceptStep() {
    std::shared_ptr<platform::TcpSocket> listening = ListeningSocket();
    if (!listening) return;
    platform::TcpSocket client = AcceptOn(*listening);
    if (!client.IsValid()) return;
    std::lock_guard<std::mutex> step(acceptStep_);
    bool full;
    uint16_t port;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (!opened_ || state_ != 2 || listening_ != listening) return; // closing: refused
        full = AtConnectionLimit();
        port = boundPort_;
    }
    if (full) {
        // Closed before anything is made for it: a flood of connections costs an accept and a
        // close each, and delays no connection that is served.
        client = platform::TcpSocket();
        if (!refusing_) {
            refusing_ = true;
            LogEvent.Invoke("Warning! Port " + std::to_string(port) + " has " + std::to_string(maxConnections_) +
                            " connections; further connections are closed.");
        }
        return;
    }
    refusing_ = false;
    listening.reset(); // a Close meanwhile need not wait for this step to free the port
    client.SetBufferSizes(platform::TcpSocket::kBufferSize);
    client.SetKeepAlive();
    auto peer = std::make_shared<JexPeerSocket>(std::move(client));
    if (peer->GetThreadId() == 0) {
        // Without its receive thread it would never be served nor reported gone, and would
        // count against the limit for good: closed at once (by the peer's end).
        LogFailureOnce(UnservedConnectionWarning(port));
        return;
    }
    peer->ChunkEvent.SetHandler(this, &JexServerSocket::OnPeerChunk);
    peer->DataReadEvent.SetHandler(this, &JexServerSocket::OnPeerData);
    peer->ClosedEvent.SetHandler(this, &JexServerSocket::OnPeerClosed);
    peer->LogEvent.SetHandler(this, &JexServerSocket::OnPeerLog);
    const uint32_t id = peer->GetConnectionId();
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (!opened_ || state_ != 2 || !peers_.emplace(id, peer).second) return;
    }
    ConnectedEvent.Invoke(id);
    peer->Start();
    FailuresOver();
}

bool JexServerSocket::AtConnectionLimit() const {
    const size_t limit = maxConnections_;
    return limit != 0 && peers_.size() >= limit;
}

void JexServerSocket::Reset() {
    if (!opened_) return;
    DropPeers();
    std::shared_ptr<platform::TcpSocket> listening;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (state_ == 0) return;
        listening = std::move(listening_);
        boundPort_ = 0;
        state_ = 1;
    }
    if (listening) listening->Shutdown();
}

void JexServerSocket::DropPeers() {
    PeerMap taken;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        taken.swap(peers_);
    }
    // Shut every connection down at once, then end each receive thread before reporting it,
    // so no event of a connection follows its disconnected event.
    for (auto& entry : taken) entry.second->Close();
    for (auto& [id, peer] : taken) {
        try {
            peer->Terminate();
        } catch (...) {
        }
        DisconnectedEvent.Invoke(id);
        try {
            peer.reset();
        } catch (...) {
        }
    }
}

void JexServerSocket::WaitForClosingPeers() {
    const uint32_t self = CurrentThreadId();
    std::vector<WorkerExit> finishing;
    {
        std::unique_lock<std::mutex> lock(closingMutex_);
        closingDone_.wait(lock, [&] { return closingThreads_.size() == closingThreads_.count(self); });
        finishing.swap(finishing_);
    }
    // A receive thread that reported its own connection gone still frees its peer; none may
    // outlive the server.
    for (const WorkerExit& exit : finishing) exit.WaitEntered();
}
