#include "transport/JexCommonSingleSocket.h"

#include "platform/Tick.h"
#include "transport/SocketTrace.h"

namespace {

// Room reserved for the hex dump of one chunk.
constexpr size_t kDumpLinesReserved = 3000;

} // namespace

JexCommonSingleSocket::JexCommonSingleSocket() : raw_(std::make_unique<JexSingleSocket>()) {
    raw_->ChunkEvent.SetHandler(this, &JexCommonSingleSocket::OnReceiveChunk);
    raw_->DataReadEvent.SetHandler(this, &JexCommonSingleSocket::OnReceive);
    raw_->LogEvent.SetHandler(this, &JexCommonSingleSocket::OnSocketLog);
    raw_->ConnectedEvent.SetHandler(this, &JexCommonSingleSocket::OnConnected);
    // The receive thread needs a processor to deliver what the reader waits for.
    dataArrived_.SetSpinWait(false);
}

JexCommonSingleSocket::~JexCommonSingleSocket() {
    CloseSubclassCalls();
    // The raw socket goes first; once it is closed no chunk arrives any more.
    try {
        raw_->Close();
        raw_.reset();
    } catch (...) {
    }
}

void JexCommonSingleSocket::Stop() {
    CloseSubclassCalls();
    JexThread::Stop();
}

void JexCommonSingleSocket::Shutdown() {
    CloseSubclassCalls();
    JexThread::Shutdown();
}

void JexCommonSingleSocket::CloseSubclassCalls() {
    std::lock_guard<std::mutex> guard(subclassCalls_);
    subclassCallsOpen_ = false;
}

template <typename Call>
void JexCommonSingleSocket::CallSubclass(Call call) {
    std::lock_guard<std::mutex> guard(subclassCalls_);
    if (!subclassCallsOpen_ || Terminated()) return;
    try {
        call();
    } catch (...) {
    }
}

void JexCommonSingleSocket::OnSocketLog(const std::string& line) {
    CallSubclass([&] { WriteLog(line); });
}

void JexCommonSingleSocket::OnConnected() {
    // Raised before the connection's first bytes: whatever is unread belongs to the last one.
    received_.StartOver();
    dataArrived_.Set();
}

void JexCommonSingleSocket::SetClientMode(bool clientMode) { raw_->SetClientMode(clientMode); }

void JexCommonSingleSocket::SetHost(const std::string& host) { raw_->SetHost(host); }

void JexCommonSingleSocket::SetPort(int port) { raw_->SetPort(port); }

void JexCommonSingleSocket::Open() {
    if (GetThreadId() == 0) {
        // Without its reader thread nothing received would be read and nothing queued would be
        // sent: a connection would only hold the far end's place. Not opened, and said why.
        CallSubclass([&] {
            WriteLog("Warning! The " + raw_->ConnectionText() + " is not opened (no thread could be made to read it).");
        });
        return;
    }
    raw_->Open();
}

void JexCommonSingleSocket::Disconnect() { raw_->Disconnect(); }

bool JexCommonSingleSocket::IsConnected() const { return raw_->IsConnected(); }

uint16_t JexCommonSingleSocket::GetLocalPort() const { return raw_->GetLocalPort(); }

void JexCommonSingleSocket::Send(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || bytes == nullptr) return;
    try {
        if (traceEnabled_) {
            WriteLog(sockettrace::CountLine("Send", count));
            if (traceHexDump_) {
                std::vector<std::string> lines;
                lines.reserve(kDumpLinesReserved);
                sockettrace::DumpLines("Send", bytes, count, [&](std::string line) { lines.push_back(std::move(line)); });
                WriteLogLines(lines);
            }
        }
    } catch (...) {
    }
    raw_->Send(bytes, count);
}

bool JexCommonSingleSocket::IsReceiveEmpty() const { return received_.IsEmpty(); }

uint32_t JexCommonSingleSocket::GetAvailableSize() const { return received_.Available(); }

uint32_t JexCommonSingleSocket::Read(void* buffer, uint32_t count, uint64_t connection) {
    return received_.Read(buffer, count, connection);
}

void JexCommonSingleSocket::ClearReceived(uint64_t connection) { received_.Clear(connection); }

bool JexCommonSingleSocket::HasBytesInSystemBuffer() const { return raw_->HasBytesInSystemBuffer(); }

void JexCommonSingleSocket::WriteLogLines(const std::vector<std::string>& lines) {
    try {
        for (const std::string& line : lines) WriteLog(line);
    } catch (...) {
    }
}

void JexCommonSingleSocket::WriteLogList(const std::list<std::string>& lines) {
    try {
        for (const std::string& line : lines) WriteLog(line);
    } catch (...) {
    }
}

void JexCommonSingleSocket::OnReceiveChunk(SocketChunk& chunk) {
    if (traceEnabled_ || !received_.AppendFrom(chunk) || chunk.Kept() == 0) return;
    receiveTick_ = platform::GetTickCount64Bit();
    dataArrived_.Set();
}

void JexCommonSingleSocket::OnReceive(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || bytes == nullptr) return;
    receiveTick_ = platform::GetTickCount64Bit();
    if (traceEnabled_) {
        CallSubclass([&] {
            WriteLog(sockettrace::CountLine("Recv", count));
            if (!traceHexDump_) return;
            std::vector<std::string> lines;
            lines.reserve(kDumpLinesReserved);
            sockettrace::DumpLines("Recv", bytes, count, [&](std::string line) { lines.push_back(std::move(line)); });
            WriteLogLines(lines);
        });
    }
    SocketReceiveStream::Refusal why;
    if (!received_.Append(bytes, count, &why)) {
        // A reader this far behind will not catch up, and one that missed a chunk would read
        // on past a hole: drop the connection (no chunk of it follows) and start afresh.
        CallSubclass([&] { WriteLog(SocketReceiveStream::RefusalWarning(why, count)); });
        raw_->Disconnect();
    }
    dataArrived_.Set();
}
