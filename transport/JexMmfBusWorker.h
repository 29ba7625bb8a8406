#pragma once
// The worker behind one end of a shared-memory bus. It owns the end's kernel objects, queues
// the messages to send, writes them fragment by fragment into its write buffer, reads and joins
// the fragments the other end writes into its read buffer (an end that only sends reads
// nothing), link-tests the other end, gives up on a fragment that is not taken in time, and
// turns all of it into results, which it hands to its owner through the callbacks without any
// lock held.
//
// One worker serves every kind of bus: Payload says what a message carries (a data item or raw
// bytes) and the role whether the end receives. The most-derived class starts the thread at the
// end of its constructor and calls Halt() first thing in its destructor, so the thread never
// runs while the object is only partly built or partly destroyed.
//
// Threads: the caller's (Post, Open; a message posted while the end is idle has its first
// fragment written on the caller's thread), the worker's, and the 300 ms dispatch timer's.
// With thread events (the default) the worker hands the results on itself as soon as it has
// made them, so a message is delivered on the thread that was woken for it; the dispatch timer
// only stands in for the worker: while the worker is inside a handler, the timer's thread serves
// the bus, so that a slow handler does not keep the other end waiting. Without thread events the
// timer hands the results on, on the GUI thread, at its ticks. Handlers never run two at once.
//
// The worker sleeps on its event until it is signalled or until the next thing it has to do on
// its own is due (a link test, a send time-out, dropping a stale partial message). Before it
// sleeps it looks for the other end's next step for a short while, but only while the other end
// is running and the process may spin (platform::SpinPermit).
//
// Locks, outermost first: the serve lock (held by the thread that serves the bus), the end lock
// (kernel objects against Open), the write lock (the sending state, between the caller's and
// the serving thread), the buffer's named mutex (between processes), the queue lock (queue,
// results, callbacks).
#include "common/JexThread.h"
#include "common/JexTimer.h"
#include "transport/JexMmfBusKernelObjects.h"
#include "transport/JexMmfBusPayload.h"
#include "transport/JexMmfBusReassembly.h"
#include "transport/JexMmfBusRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

enum class JexMmfBusRole { SendAndReceive, SendOnly };

template <class Payload>
class JexMmfBusWorker : public JexThread {
public:
    using Data = typename Payload::Data;
    using MessageCallback =
        std::function<void(const std::string& channelId, const std::string& messageId, Data& data)>;
    using ErrorCallback =
        std::function<void(int code, const std::string& channelId, const std::string& messageId, Data& data)>;

    // Results.
    static constexpr int kSending = 1;    // the first fragment of a message was written
    static constexpr int kSent = 2;       // the reader took the last fragment
    static constexpr int kReceived = 3;   // a whole message was read
    static constexpr int kNotOpen = -1;   // posted while the end is not open
    static constexpr int kBadData = -3;   // unreadable record, stray fragment, undecodable or oversized message
    static constexpr int kTimeOut = -4;   // a fragment was not taken in time; also every message queued then
    static constexpr int kQueueFull = -6; // posted while more than kQueueLimit messages wait

    static constexpr int kSendTimeOut = 3000;       // ms a written fragment may wait to be taken
    static constexpr size_t kQueueLimit = 100000;   // a message is refused while more wait
    static constexpr int kDispatchInterval = 300;   // ms
    static constexpr int64_t kLinkTestIdle = 10000; // ms of write silence before a link test, not connected
    static constexpr int64_t kLinkTestBusy = 60000; // the same while connected

    // The channel id that marks the link test: FF FF FF 05 "LinkTestRequest" (19 bytes).
    static const std::string& LinkTestChannelId();
    static constexpr const char* kLinkTestMessageId = "LinkTest";

    explicit JexMmfBusWorker(JexMmfBusRole role);
    ~JexMmfBusWorker() override;

    // Settings, taken by the next Open.
    void SetMmfEventId(const std::string& id);
    void SetMaster(bool master);
    void SetVersion(const std::string& version);
    void SetGlobal(bool global);
    void SetAcceptSentEvent(bool accept) { acceptSentEvent_ = accept; }
    // True: results are handed on on the end's own threads; false: on the GUI thread.
    void SetThreadEventEnabled(bool enabled);

    // Creates the end's kernel objects (releasing those of an earlier call) and posts a link
    // test. False when the end cannot be opened: after a message box that says why, or silently
    // when making an object threw (out of memory, say). The dispatch timer
    // ticks from the first Open on: before it, the end has nothing for the timer to do.
    bool Open();
    bool IsOpen() const { return opened_; }
    // The last Open was refused because another end of this side holds the bus.
    bool SideTaken() const { return sideTaken_; }
    bool IsConnected() const { return connected_; }

    // The messages queued and not yet begun.
    size_t QueuedMessages();
    // Queues a message; data is the worker's own copy. Outcomes arrive as results.
    void Post(const std::string& channelId, const std::string& messageId, std::shared_ptr<Data> data);

    void SetOnSending(MessageCallback callback);
    void SetOnSent(MessageCallback callback);
    void SetOnReceived(MessageCallback callback);
    void SetOnError(ErrorCallback callback);

    // Ends result delivery and the threads; waits for a dispatch in progress on another thread
    // (one on the calling thread, a handler tearing its bus down, is not waited for). Owners call
    // it before they let go of the worker, so a handler that still uses the owner finds it whole.
    // May be called more than once.
    void Halt();

protected:
    void Execute() override;
    void WakeForStop() override;
    // Posts a message whose bytes, for now, are the caller's: bytes is what travels, keep makes
    // the end's own copy. A message that fits one fragment, posted while the end is idle, goes
    // into the shared buffer straight from the caller's bytes, and the end's copy (which the
    // results carry) is made while the reader copies them out; any other is copied first and
    // posted as by Post. Either way the caller's bytes are no longer needed on return.
    void PostBorrowed(const std::string& channelId, const std::string& messageId, std::string_view bytes,
                      const std::function<std::shared_ptr<Data>()>& keep);
    // Makes a result at once, for a message refused before it is queued.
    void Refuse(int code, const std::string& channelId, const std::string& messageId, std::shared_ptr<Data> data);

private:
    struct MessageItem {
        int code = 0;
        std::string channelId;
        std::string messageId;
        std::shared_ptr<Data> data;
    };
    // The message being written: its bytes, and which fragment was written last.
    struct SendingDataItem {
        int32_t number = 0;
        int index = 1;
        int count = 0;
        bool written = false; // fragment `index` lies in the buffer, not yet seen taken
        JexMmfBusWire wire;
        std::string readableChannelId; // the ids as a reader sees them
        std::string readableMessageId;
    };
    // What identifies a fragment lying in the write buffer.
    struct FragmentIdentity {
        bool readable = false;
        int32_t number = 0;
        int count = 0;
        int index = 0;
        std::string channelId;
        std::string messageId;
        bool operator==(const FragmentIdentity&) const = default;
    };

    // What one round of serving the bus found.
    struct Round {
        bool open = false;
        bool moved = false;    // a fragment was read, written or seen taken
        uint64_t due = 0;      // tick count by which the next round is due without a signal
        uint32_t token = 0;    // the own event's look token, taken before the round looked
    };

    static uint64_t Now();
    static FragmentIdentity IdentityOf(const uint8_t* buffer);

    void PostLocked(const std::string& channelId, const std::string& messageId, std::shared_ptr<Data> data);
    void WakeWorker();
    // One round of serving: link test, stale partial messages, one read, one write. The
    // caller holds the serve lock.
    Round Serve();
    uint64_t NextDue(uint64_t now);
    // Sleeps until a signal or round.due; first looks for the other end's next step a while.
    void WaitForWork(const Round& round);
    bool SpinForStep();
    // Each returns true when it moved a fragment.
    bool WorkPass();
    bool ReadPass();
    bool WritePass();
    bool WriteFragment(uint8_t* view);
    bool WriteCurrent(uint8_t* view, uint64_t now);
    bool WriteBorrowed(uint8_t* view, JexMutex& mutex, const std::string& channelId, const std::string& messageId,
                       std::string_view bytes, const std::function<std::shared_ptr<Data>()>& keep);
    void Begin(MessageItem item, JexMmfBusWire wire);
    void AfterWrite();
    void KeepResult(int code, MessageItem item);
    bool StartNext();
    void FragmentTaken();
    void FinishSent();
    void FailAll(int code);
    void WaitForOtherWriter(FragmentIdentity lying, uint64_t now);
    bool QueueEmpty();
    bool HasCallback(int code);
    void MakeResult(int code, const MessageItem& item);
    void MakeResults(std::vector<MessageItem> results);
    void Deliver(JexMmfBusReassembly::Outcome& outcome);
    // Hands on every waiting result, in order, unless another thread is doing so. False when a
    // handler destroyed this end: nothing of it may be touched then.
    bool DispatchEvents();
    bool DispatchOnWorker();
    // The dispatch timer's tick.
    void OnDispatchTimer();
    void ServeInPlaceOfWorker();
    void Pause(int milliseconds);

    const JexMmfBusRole role_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> connected_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> sideTaken_{false};
    std::atomic<bool> acceptSentEvent_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> threadEvents_{true};
    std::atomic<bool> reopening_{false}; // Open waits for the end lock: no long sleep under it

    std::mutex settingsLock_;
    std::string version_;
    std::string mmfEventId_;
    bool master_ = true;
    bool global_ = true;

    // Queue lock: the send queue, the results, the callbacks and the message counter.
    std::mutex lock_;
    std::deque<MessageItem> sendQueue_;
    std::atomic<bool> queued_{false}; // the send queue is not empty; read without the lock as a hint
    std::vector<MessageItem> results_;
    bool dispatching_ = false; // a thread is handing results on
    MessageCallback onSending_;
    MessageCallback onSent_;
    MessageCallback onReceived_;
    ErrorCallback onError_;
    int32_t messageCounter_ = 0;

    // Serve lock: the worker's, lent to the dispatch timer's thread while the worker is inside a
    // handler.
    std::mutex serveLock_;
    std::atomic<bool> workerDispatching_{false};
    std::atomic<bool> standIn_{false}; // the timer's thread serves the bus in the worker's place

    // End lock: shared by every user of the kernel objects, exclusive for Open and teardown.
    std::shared_mutex endLock_;
    JexMmfBusKernelObjects objects_;

    // Write lock: the sending state, the times and the wait for another writer.
    std::mutex writeLock_;
    std::optional<MessageItem> inProgress_;
    std::atomic<bool> busy_{false}; // a message is in progress; read without the write lock as a hint
    SendingDataItem sending_;
    uint64_t lastFragmentTime_ = 0;
    std::atomic<uint64_t> writeDue_{UINT64_MAX}; // when the write step must look again unasked
    std::atomic<uint64_t> lastWriteTime_{0};
    bool signalPeer_ = false; // a fragment was written: the reader is to be signalled
    std::vector<MessageItem> writeResults_; // made by the write step, handed on by AfterWrite
    bool blocked_ = false; // another writer's fragment fills the buffer while this end has work
    uint64_t blockedSince_ = 0;
    FragmentIdentity blockedBy_;

    // The thread that serves the bus only (under the serve lock).
    JexMmfBusReassembly reassembly_;

    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
    bool posted_ = false; // a message was posted: a pause of the loop ends at once

    std::unique_ptr<JexTimer> dispatchTimer_;
};

extern template class JexMmfBusWorker<JexMmfItemPayload>;
extern template class JexMmfBusWorker<JexMmfBytePayload>;
