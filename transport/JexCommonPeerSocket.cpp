/*
 * Implements one peer's two directions. Send writes optional trace lines and hands the bytes to
 * the owning server under this connection's id. The receive thread fills the stream through
 * OnReceiveChunk or OnReceive, stamps the receive tick and signals dataArrived_ for the reader
 * thread, which takes bytes with Read. A chunk the stream refuses closes the connection from this
 * end.
 */
#include "transport/JexCommonPeerSocket.h"

#include "common/StringUtils.h"
#include "platform/Tick.h"
#include "transport/JexCommonServerSocket.h"
#include "transport/SocketTrace.h"

// The trace flags are copied once here, so later changes on the owner do not affect this peer;
// without an owner, the stream gets a null budget and tracing stays off.
JexCommonPeerSocket::JexCommonPeerSocket(JexCommonServerSocket* owner, uint32_t connectionId)
    : connectionId_(connectionId),
      owner_(owner),
      received_(owner != nullptr ? owner->GetReceiveBudget() : nullptr),
      traceEnabled_(owner != nullptr && owner->GetTraceEnabled()),
      traceHexDump_(owner != nullptr && owner->GetTraceHexDump()) {
    // The receive thread needs a processor to deliver what the reader waits for.
    dataArrived_.SetSpinWait(false);
}

JexCommonPeerSocket::~JexCommonPeerSocket() = default;

void JexCommonPeerSocket::Send(const uint8_t* bytes, uint32_t count) {
    // Nothing is sent for an empty or null buffer, or a peer without an owner.
    if (count == 0 || bytes == nullptr || owner_ == nullptr) return;
    try {
        if (traceEnabled_) {
            WriteLog(sockettrace::CountLine("Send", count));
            if (traceHexDump_) {
                std::list<std::string> lines;
                sockettrace::DumpLines("Send", bytes, count, [&](std::string line) { lines.push_back(std::move(line)); });
                WriteLogList(lines);
            }
        }
    } catch (...) {
    }
    // Tracing failures are swallowed above, so a failing log never stops the send.
    owner_->SendToPeer(connectionId_, bytes, count);
}

bool JexCommonPeerSocket::IsReceiveEmpty() const { return received_.IsEmpty(); }

uint32_t JexCommonPeerSocket::GetAvailableSize() const { return received_.Available(); }

uint32_t JexCommonPeerSocket::Read(void* buffer, uint32_t count) { return received_.Read(buffer, count); }

void JexCommonPeerSocket::ClearReceived() { received_.Clear(); }

bool JexCommonPeerSocket::HasBytesInSystemBuffer() const {
    return owner_ != nullptr && owner_->PeerHasBytesInSystemBuffer(connectionId_);
}

void JexCommonPeerSocket::Disconnect() {
    // The flag is set before ClosePeer, so anything the owner runs on close already sees
    // ClosedHere true.
    closedHere_ = true;
    if (owner_ != nullptr) owner_->ClosePeer(connectionId_);
}

void JexCommonPeerSocket::FinishReceived(const std::function<bool()>&) {}

void JexCommonPeerSocket::WriteLog(const std::string& line) {
    if (owner_ != nullptr) owner_->WriteLog("[" + UIntToStr(connectionId_) + "] " + line);
}

void JexCommonPeerSocket::WriteLogLines(const std::vector<std::string>& lines) {
    try {
        for (const std::string& line : lines) WriteLog("[" + UIntToStr(connectionId_) + "] " + line);
    } catch (...) {
    }
}

void JexCommonPeerSocket::WriteLogList(const std::list<std::string>& lines) {
    try {
        for (const std::string& line : lines) WriteLog("[" + UIntToStr(connectionId_) + "] " + line);
    } catch (...) {
    }
}

void JexCommonPeerSocket::OnReceiveChunk(SocketChunk& chunk) {
    // Returning early without a signal means the reader is not woken for a chunk the stream did
    // not keep; those bytes then come through OnReceive.
    if (traceEnabled_ || !received_.AppendFrom(chunk) || chunk.Kept() == 0) return;
    receiveTick_ = platform::GetTickCount64Bit();
    dataArrived_.Set();
}

void JexCommonPeerSocket::OnReceive(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || bytes == nullptr) return;
    // The tick is stamped before the append, so it moves even for a chunk that is then refused.
    receiveTick_ = platform::GetTickCount64Bit();
    try {
        if (traceEnabled_) {
            WriteLog(sockettrace::CountLine("Recv", count));
            if (traceHexDump_) {
                std::list<std::string> lines;
                sockettrace::DumpLines("Recv", bytes, count, [&](std::string line) { lines.push_back(std::move(line)); });
                WriteLogList(lines);
            }
        }
    } catch (...) {
    }
    SocketReceiveStream::Refusal why;
    if (!received_.Append(bytes, count, &why)) {
        // A reader this far behind will not catch up, and one that missed a chunk would read
        // on past a hole: drop the connection (no chunk of it follows) so both ends start afresh.
        try {
            WriteLog(SocketReceiveStream::RefusalWarning(why, count));
        } catch (...) {
        }
        // Set before ClosePeer so the close path treats the stream's contents as unreadable.
        closedHere_ = true;
        if (owner_ != nullptr) owner_->ClosePeer(connectionId_);
    }
    // Signalled even after a refusal, so a waiting reader wakes and sees the new state.
    dataArrived_.Set();
}
