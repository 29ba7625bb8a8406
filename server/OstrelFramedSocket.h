#pragma once
// A buffered TCP socket that speaks the server link's frames: the base of both ends of the link,
// over JexCommonSingleSocket (a client connection) or JexCommonPeerSocket (one accepted
// connection). Its thread runs the frame reader, hands every decoded message to HandleMessage
// and, whenever nothing waits to be read, sends what PostMessage has queued, as one batch.
//
// A derived class supplies HandleMessage (and WriteLog where its base leaves it open), calls
// Start() at the end of its constructor and Shutdown() first in its destructor, so that the
// thread never runs on a part of the object that does not exist yet or any more.
#include "common/JexXmlItem.h"
#include "server/OstrelByteSource.h"
#include "server/OstrelEncodedFrame.h"
#include "server/OstrelFrameReader.h"
#include "server/OstrelSendQueue.h"
#include "transport/JexCommonSingleSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

template <class SocketBase>
class OstrelFramedSocket : public SocketBase {
public:
    template <class... Args>
    explicit OstrelFramedSocket(Args&&... args) : SocketBase(std::forward<Args>(args)...) {}
    ~OstrelFramedSocket() override { this->Shutdown(); }

    // Queues the message's frame for the reader thread to send; any thread, returns at once.
    // The reader is woken, so the message goes as soon as nothing waits to be read. Dropped when
    // the socket has no reader thread (it could not be made), which alone empties the queue.
    void PostMessage(const JexXmlItem& message) {
        if (this->GetThreadId() == 0) return;
        queue_.PostMessage(message);
        this->GetDataArrivedEvent().Set();
    }
    // The same for a frame encoded already (it may be queued on other connections too).
    void PostMessage(OstrelSendQueue::Message frame) {
        if (this->GetThreadId() == 0) return;
        queue_.PostMessage(std::move(frame));
        this->GetDataArrivedEvent().Set();
    }
    // The frame bytes that wait to be sent.
    uint64_t QueuedBytes() const { return queue_.QueuedBytes(); }
    // Drops every message that waits to be sent.
    void DiscardQueuedMessages() { queue_.TakeAll(); }

protected:
    // Every decoded message, on the reader thread.
    virtual void HandleMessage(JexXmlItem& message) = 0;
    // A frame's payload before it is decoded, on the reader thread: true when the message has
    // been taken from the bytes themselves, and is then not decoded for HandleMessage.
    virtual bool HandleFramePayload(const uint8_t*, int32_t) { return false; }
    // Nothing waits to be read: sends what is queued. Reader thread only.
    virtual void OnReaderIdle() { SendQueuedMessages(); }

    // Sends every queued message in the order posted; an exception drops the rest of the batch.
    // Reader thread only.
    void SendQueuedMessages() {
        std::list<OstrelSendQueue::Message> batch = queue_.TakeAll();
        try {
            for (const OstrelSendQueue::Message& frame : batch) SendFrame(*frame);
        } catch (...) {
        }
    }

    // Writes one encoded frame now; dropped by the base while not connected. Reader thread only.
    void SendFrame(const OstrelEncodedFrame& frame) {
        this->Send(frame.Bytes(), static_cast<uint32_t>(frame.Size()));
    }

    // The far end closed the connection after sending what the stream holds: waits until the
    // reader has taken every whole frame of it, for at most kFinishReadingMs and only while
    // giveUp says no. Nothing is sent meanwhile. Not on the reader thread.
    static constexpr int64_t kFinishReadingMs = OstrelFrameReader::kPayloadTimeoutMs;
    void FinishReading(const std::function<bool()>& giveUp) {
        if (this->GetThreadId() == 0) return;
        finishing_ = true;
        this->GetDataArrivedEvent().Set();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishReadingMs);
        while (!finished_ && !giveUp() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Execute() override {
        while (!this->Terminated()) {
            reader_.Step();
            if (finishing_ && reader_.TookEveryWholeFrame()) finished_ = true;
        }
    }

private:
    // A client connection starts again after a lost one; an accepted one is the only one.
    static constexpr bool kReconnects = std::is_base_of_v<JexCommonSingleSocket, SocketBase>;

    // The reader's view of this socket.
    class Connection : public OstrelByteSource, public OstrelFrameReader::Handler {
    public:
        explicit Connection(OstrelFramedSocket& socket) : socket_(socket) {}

        void WaitForData(uint32_t milliseconds) override { socket_.GetDataArrivedEvent().Wait(milliseconds); }
        void SignalData() override { socket_.GetDataArrivedEvent().Set(); }
        uint32_t GetAvailableSize() const override { return socket_.GetAvailableSize(); }
        bool Read(void* buffer, uint32_t count, uint64_t connection) override {
            if constexpr (kReconnects)
                return socket_.Read(buffer, count, connection) == count;
            else
                return socket_.Read(buffer, count) == count;
        }
        void ClearReceived(uint64_t connection) override {
            if constexpr (kReconnects)
                socket_.ClearReceived(connection);
            else
                socket_.ClearReceived();
        }
        uint64_t GetReceiveTick() const override { return socket_.GetReceiveTick(); }
        bool HasBytesInSystemBuffer() const override { return socket_.HasBytesInSystemBuffer(); }
        void SetReceiveTick(uint64_t tick) override { socket_.SetReceiveTick(tick); }
        void CloseConnection() override { socket_.CloseConnection(); }
        uint64_t GetConnectionNumber() const override {
            if constexpr (kReconnects)
                return socket_.GetConnectionCount();
            else
                return 0;
        }

        void HandleFrameMessage(JexXmlItem& message) override { socket_.HandleMessage(message); }
        bool HandleFramePayload(const uint8_t* payload, int32_t size) override {
            return socket_.HandleFramePayload(payload, size);
        }
        // A connection being finished is gone: nothing can be sent on it.
        void OnReaderIdle() override {
            if (!socket_.finishing_) socket_.OnReaderIdle();
        }
        void WriteReaderTrace(const std::string& line) override { socket_.WriteLog(line); }

    private:
        OstrelFramedSocket& socket_;
    };

    void CloseConnection() {
        this->Disconnect();
        if constexpr (kReconnects) {
            // The dropped connection's last bytes are in the stream once the socket reports it
            // gone; the next connection comes a reconnect wait later.
            for (int round = 0; round < 100 && this->IsConnected() && !this->Terminated(); ++round)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        this->ClearReceived();
    }

    Connection connection_{*this};
    OstrelFrameReader reader_{connection_, connection_};
    OstrelSendQueue queue_;
    std::atomic<bool> finishing_{false};
    std::atomic<bool> finished_{false};
};
