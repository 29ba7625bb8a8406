#include "transport/JexCommonServerSocket.h"

#include "common/StringUtils.h"
#include "transport/UnservedConnectionWarning.h"

#include <mutex>

JexCommonServerSocket::JexCommonServerSocket()
    : raw_(std::make_unique<JexServerSocket>()), receiveBudget_(std::make_shared<SocketReceiveBudget>(kReceiveBudget)) {
    raw_->ChunkEvent.SetHandler(this, &JexCommonServerSocket::OnPeerChunk);
    raw_->DataReadEvent.SetHandler(this, &JexCommonServerSocket::OnPeerData);
    raw_->ConnectedEvent.SetHandler(this, &JexCommonServerSocket::OnPeerConnected);
    raw_->DisconnectedEvent.SetHandler(this, &JexCommonServerSocket::OnPeerDisconnected);
    raw_->LogEvent.SetHandler(this, &JexCommonServerSocket::WriteLog);
}

JexCommonServerSocket::~JexCommonServerSocket() {
    // The raw socket goes first: it reports every connection still open, and after its Close
    // none of its threads calls back into this object.
    try {
        raw_->Close();
        raw_.reset();
    } catch (...) {
    }
    std::lock_guard<JexCriticalSection> guard(lock_);
    for (auto& entry : peers_) {
        try {
            entry.second.reset();
        } catch (...) {
        }
    }
    peers_.clear();
}

void JexCommonServerSocket::SetPort(int port) { raw_->SetPort(port); }

void JexCommonServerSocket::Open() {
    closing_ = false;
    raw_->Open();
}

void JexCommonServerSocket::Close() {
    // Connections dropped by the close are not finished: the close does not wait for readers.
    closing_ = true;
    raw_->Close();
}

uint16_t JexCommonServerSocket::GetLocalPort() const { return raw_->GetLocalPort(); }

void JexCommonServerSocket::SetMaxConnections(size_t connections) { raw_->SetMaxConnections(connections); }

void JexCommonServerSocket::SetReceiveBudget(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(budgetMutex_);
    receiveBudget_ = std::make_shared<SocketReceiveBudget>(bytes);
}

std::shared_ptr<SocketReceiveBudget> JexCommonServerSocket::GetReceiveBudget() const {
    std::lock_guard<std::mutex> guard(budgetMutex_);
    return receiveBudget_;
}

void JexCommonServerSocket::SendToPeer(uint32_t connectionId, const uint8_t* bytes, uint32_t count) {
    try {
        raw_->SendToPeer(connectionId, bytes, count);
    } catch (...) {
    }
}

void JexCommonServerSocket::ClosePeer(uint32_t connectionId) { raw_->ClosePeer(connectionId); }

bool JexCommonServerSocket::PeerHasBytesInSystemBuffer(uint32_t connectionId) const {
    return raw_->PeerHasBytesInSystemBuffer(connectionId);
}

void JexCommonServerSocket::WriteLogLines(const std::vector<std::string>& lines) {
    try {
        for (const std::string& line : lines) WriteLog(line);
    } catch (...) {
    }
}

void JexCommonServerSocket::WriteLogList(const std::list<std::string>& lines) {
    try {
        for (const std::string& line : lines) WriteLog(line);
    } catch (...) {
    }
}

void JexCommonServerSocket::OnPeerClosed(uint32_t) {}

void JexCommonServerSocket::OnPeerConnected(uint32_t connectionId) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    if (peers_.count(connectionId) != 0) {
        try {
            WriteLog("Warning! Thread ID[" + UIntToStr(connectionId) + "] exists in peer socket map!");
        } catch (...) {
        }
        return;
    }
    JexCommonPeerSocket* peer = nullptr;
    try {
        peer = CreatePeer(connectionId);
    } catch (...) {
        peer = nullptr;
    }
    if (peer == nullptr) return;
    std::unique_ptr<JexCommonPeerSocket> owned(peer);
    const bool served = owned->GetThreadId() != 0;
    try {
        peers_.emplace(connectionId, std::move(owned)); // a failed allocation leaves it in owned
    } catch (...) {
        // The subclass may have registered the peer: it hears of the loss before the deletion.
        try {
            OnPeerClosed(connectionId);
        } catch (...) {
        }
        return;
    }
    if (served) {
        peerThreadFailed_ = false;
        return;
    }
    // Without its reader thread the peer would never serve the connection, which would stay open
    // for nothing: it is closed (the peer goes as with any closed connection), so the far end
    // sees it go and connects again.
    if (!peerThreadFailed_) {
        peerThreadFailed_ = true;
        try {
            WriteLog(UnservedConnectionWarning(raw_->GetLocalPort()));
        } catch (...) {
        }
    }
    raw_->ClosePeer(connectionId);
}

void JexCommonServerSocket::OnPeerChunk(uint32_t connectionId, SocketChunk& chunk) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    auto it = peers_.find(connectionId);
    if (it != peers_.end()) it->second->OnReceiveChunk(chunk);
}

void JexCommonServerSocket::OnPeerData(uint32_t connectionId, const uint8_t* bytes, uint32_t count) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    auto it = peers_.find(connectionId);
    if (it != peers_.end()) it->second->OnReceive(bytes, count);
}

void JexCommonServerSocket::OnPeerDisconnected(uint32_t connectionId) {
    try {
        OnPeerClosed(connectionId);
    } catch (...) {
    }
    std::unique_ptr<JexCommonPeerSocket> peer;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        auto it = peers_.find(connectionId);
        if (it == peers_.end()) return;
        peer = std::move(it->second);
        peers_.erase(it);
    }
    // Out of the map, no bytes reach it any more; it is deleted (its reader stopped) without the
    // lock, so that connections coming and going do not wait for each other. A connection whose
    // far end closed it holds all it sent: the peer takes that first, or a peer that sends its
    // last requests and closes would lose them.
    try {
        if (!peer->ClosedHere() && !closing_) peer->FinishReceived([this] { return closing_.load(); });
    } catch (...) {
    }
    try {
        peer.reset();
    } catch (...) {
    }
}
