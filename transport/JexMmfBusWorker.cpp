#include "transport/JexMmfBusWorker.h"

#include "common/JexDateTime.h"
#include "platform/Tick.h"
#include "transport/JexMmfBusBufferCache.h"

#include <chrono>
#include <ctime>
#include <random>
#include <utility>
#include <unistd.h>

namespace {

// How long a worker that has just moved a fragment looks for the next step of the transfer
// (the other end taking or writing a fragment) before it sleeps on its event: at most about
// the time a fragment takes to copy, so the hand-over of each fragment of a large message
// needs no sleep and wake-up on either side. A look that finds nothing halves the next one,
// one that finds the step doubles it again: where the other end cannot run meanwhile (both
// ends on one processor, or a busy machine), looking only keeps it from running.
constexpr std::chrono::microseconds kTransferSpin(300);
constexpr std::chrono::microseconds kLeastSpin(10);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Holds a buffer's named mutex. An end holds it only for a moment around each change of the
// full flag, which is just when the other end, watching the flag, comes for it: a short spin on
// the lock spares both ends the sleep and the wake-up of a blocking wait.
class BufferLock {
public:
    explicit BufferLock(JexMutex& mutex) : mutex_(mutex) {
        using Result = platform::NamedMutex::LockResult;
        if (platform::NamedMutex* handle = mutex.Handle()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
            for (int i = 1;; ++i) {
                const Result result = handle->Lock(0);
                if (result == Result::Taken || result == Result::Abandoned) return;
                if (result == Result::Failed) break;
                CpuRelax();
                if (i % 16 == 0 && std::chrono::steady_clock::now() >= deadline) break;
            }
        }
        mutex.Lock();
    }
    ~BufferLock() { mutex_.Unlock(); }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

private:
    JexMutex& mutex_;
};

// The first message number of an end: from the local time and a pseudo-random number seeded
// with the calendar time, mixed with the process id and a process-wide counter, so that ends
// made in the same second (in one process or several) start far apart and the numbers of
// writers sharing a buffer do not collide.
int32_t SeedMessageCounter() {
    static std::atomic<uint64_t> ends{0};
    JexDateTime now = Now();
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    uint32_t seed = static_cast<uint32_t>(now.GetSecond() * (now.GetHour() + 500) + now.GetMilliseconds() +
                                          static_cast<int>(random() % 32767));
    uint64_t mix = (static_cast<uint64_t>(getpid()) << 32) ^ ends.fetch_add(1);
    mix += 0x9E3779B97F4A7C15ull; // splitmix64
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ull;
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBull;
    mix ^= mix >> 31;
    return static_cast<int32_t>(seed + static_cast<uint32_t>(mix));
}

} // namespace

template <class Payload> const std::string& JexMmfBusWorker<Payload>::LinkTestChannelId() {
    // Never destroyed: workers of objects that live until the process ends still use it at exit.
    static const std::string* id = new std::string(std::string("\xFF\xFF\xFF\x05", 4) + "LinkTestRequest");
    return *id;
}

template <class Payload>
JexMmfBusWorker<Payload>::JexMmfBusWorker(JexMmfBusRole role)
    : role_(role), messageCounter_(SeedMessageCounter()), spin_(kTransferSpin) {
    dispatchTimer_ = std::make_unique<JexTimer>(nullptr);
    dispatchTimer_->SetInterval(kDispatchInterval);
    dispatchTimer_->SetOnTimer([this](JexTimer*) { DispatchEvents(); });
    dispatchTimer_->SetEnabled(true);
}

template <class Payload> JexMmfBusWorker<Payload>::~JexMmfBusWorker() {
    Halt();
    std::unique_lock<std::shared_mutex> end(endLock_);
    opened_ = false;
    objects_.Release();
}

template <class Payload> void JexMmfBusWorker<Payload>::Halt() {
    // No result reaches the owner from here on; a dispatch in progress on another thread is
    // waited for below, one on this thread (a handler destroying its bus) returns at once.
    alive_->store(false);
    {
        std::lock_guard<std::mutex> guard(lock_);
        onSending_ = nullptr;
        onSent_ = nullptr;
        onReceived_ = nullptr;
        onError_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(pauseLock_);
        stopping_ = true;
    }
    pauseWake_.notify_all();
    Shutdown();
    // The timer goes after the thread, which wakes it with every result.
    dispatchTimer_.reset();
}

// The loop sleeps on its own event: set it, so that a stop need not wait for the sleep to run
// out. The event is shared with the other writers of this side; one of them that takes the
// signal instead finds nothing to do, as after any signal meant for another writer.
template <class Payload> void JexMmfBusWorker<Payload>::WakeForStop() {
    std::shared_lock<std::shared_mutex> end(endLock_);
    if (JexEvent* own = objects_.OwnEvent()) own->Set();
}

template <class Payload> uint64_t JexMmfBusWorker<Payload>::Now() { return platform::GetTickCount64Bit(); }

template <class Payload> void JexMmfBusWorker<Payload>::SetMmfEventId(const std::string& id) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    mmfEventId_ = id;
}

template <class Payload> void JexMmfBusWorker<Payload>::SetMaster(bool master) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    master_ = master;
}

template <class Payload> void JexMmfBusWorker<Payload>::SetVersion(const std::string& version) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    version_ = version;
}

template <class Payload> void JexMmfBusWorker<Payload>::SetGlobal(bool global) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    global_ = global;
}

template <class Payload> void JexMmfBusWorker<Payload>::SetThreadEventEnabled(bool enabled) {
    dispatchTimer_->SetThreadEventEnabled(enabled);
}

template <class Payload> void JexMmfBusWorker<Payload>::SetOnSending(MessageCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    onSending_ = std::move(callback);
}

template <class Payload> void JexMmfBusWorker<Payload>::SetOnSent(MessageCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    onSent_ = std::move(callback);
}

template <class Payload> void JexMmfBusWorker<Payload>::SetOnReceived(MessageCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    onReceived_ = std::move(callback);
}

template <class Payload> void JexMmfBusWorker<Payload>::SetOnError(ErrorCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    onError_ = std::move(callback);
}

template <class Payload> bool JexMmfBusWorker<Payload>::Open() {
    {
        std::unique_lock<std::shared_mutex> end(endLock_);
        opened_ = false;
        std::string id;
        JexMmfBusNames names;
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            id = mmfEventId_;
            names = JexMmfBusNames::Make(global_, version_, mmfEventId_, master_, Payload::kNameInfix);
        }
        if (!objects_.Open(id, names, role_ == JexMmfBusRole::SendAndReceive)) return false;
        opened_ = true;
        lastWriteTime_ = Now();
    }
    Post(LinkTestChannelId(), kLinkTestMessageId, std::make_shared<Data>());
    return true;
}

// ---- Posting ---------------------------------------------------------------------------

template <class Payload>
void JexMmfBusWorker<Payload>::Post(const std::string& channelId, const std::string& messageId,
                                    std::shared_ptr<Data> data) {
    std::shared_lock<std::shared_mutex> end(endLock_);
    PostLocked(channelId, messageId, std::move(data));
}

template <class Payload>
void JexMmfBusWorker<Payload>::Refuse(int code, const std::string& channelId, const std::string& messageId,
                                      std::shared_ptr<Data> data) {
    MakeResult(code, MessageItem{0, channelId, messageId, std::move(data)});
}

template <class Payload>
void JexMmfBusWorker<Payload>::PostLocked(const std::string& channelId, const std::string& messageId,
                                          std::shared_ptr<Data> data) {
    MessageItem item{0, channelId, messageId, std::move(data)};
    if (!opened_) {
        MakeResult(kNotOpen, item);
        return;
    }
    // Ids a reader could not keep whole are refused before anything is written.
    if (channelId.size() > JexMmfBusRecord::kMaxNameLength || messageId.size() > JexMmfBusRecord::kMaxNameLength) {
        MakeResult(kBadData, item);
        return;
    }
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (sendQueue_.size() > kQueueLimit)
            full = true;
        else {
            sendQueue_.push_back(std::move(item));
            queued_ = true;
        }
    }
    if (full) {
        MakeResult(kQueueFull, item);
        return;
    }
    uint8_t* view = objects_.WriteView();
    JexMutex* mutex = objects_.WriteMutex();
    if (view && mutex && !JexMmfBusRecord::IsFull(view)) {
        std::lock_guard<std::mutex> write(writeLock_);
        try {
            BufferLock buffer(*mutex);
            if (!JexMmfBusRecord::IsFull(view)) WriteFragment(view);
        } catch (...) {
        }
        AfterWrite();
    }
    if (JexEvent* own = objects_.OwnEvent()) own->Set();
    {
        // A worker pausing in its loop goes on at once.
        std::lock_guard<std::mutex> guard(pauseLock_);
        posted_ = true;
    }
    pauseWake_.notify_one();
}

// ---- The loop --------------------------------------------------------------------------

// A negative time pauses until a message is posted (Open posts the link test) or the worker
// stops.
template <class Payload> void JexMmfBusWorker<Payload>::Pause(int milliseconds) {
    std::unique_lock<std::mutex> guard(pauseLock_);
    auto over = [this] { return stopping_.load() || posted_; };
    if (milliseconds < 0)
        pauseWake_.wait(guard, over);
    else
        pauseWake_.wait_for(guard, std::chrono::milliseconds(milliseconds), over);
    posted_ = false;
}

template <class Payload> bool JexMmfBusWorker<Payload>::QueueEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    return sendQueue_.empty();
}

template <class Payload> bool JexMmfBusWorker<Payload>::IsIdle() {
    if (busy_ || !QueueEmpty()) return false;
    if (role_ == JexMmfBusRole::SendOnly) return true;
    const uint8_t* read = objects_.ReadView();
    return !read || !JexMmfBusRecord::IsFull(read);
}

// An end woken with nothing to do stays idle, without work passes (so without link tests and
// without dropping stale partial messages), until a fragment arrives or a message is posted.
// While idle it sleeps on its own event, which the other end signals with every fragment it
// writes, and looks at its buffers every kIdleLook ms all the same: the event is shared with
// the other writers of its side, any of whom may take a signal.
//
// Signals that find the end idle are mostly left over from its own traffic (the other end
// answers every fragment, also one this end has already seen taken, and an end signals itself
// when its queue runs empty). The first one after a work pass is dropped; a later one may be
// meant for another writer of the side and is handed on to it, and the end then leaves the
// event alone for kHandOnPause ms so that the other writer can take it.
template <class Payload> void JexMmfBusWorker<Payload>::Execute() {
    constexpr int kIdleLook = 10;
    constexpr int kHandOnPause = 1;
    int misses = 0;
    bool moving = false;   // the last pass moved a fragment
    bool idle = false;     // a signalled wait found nothing to do
    bool leftover = false; // a signal left over from this end's own traffic may be waiting
    while (!Terminated() && !stopping_) {
        try {
            // A transfer under way: the last pass moved a fragment, or this end's fragment waits.
            if (!((moving || busy_) && SpinForWork())) {
                std::shared_lock<std::shared_mutex> end(endLock_);
                if (!opened_) {
                    // Nothing to do until the end is opened: no need to look every 100 ms.
                    end.unlock();
                    moving = false;
                    Pause(-1);
                    continue;
                }
                JexEvent* own = objects_.OwnEvent();
                if (!own) {
                    end.unlock();
                    Pause(10);
                } else if (own->Wait(idle ? kIdleLook : 100) == JexEvent::kSignalled) {
                    misses = 0;
                    if (IsIdle()) {
                        idle = true;
                        if (leftover) {
                            leftover = false;
                        } else {
                            own->Set();
                            leftover = true; // comes back when no other writer takes it
                            end.unlock();
                            Pause(kHandOnPause);
                        }
                        continue;
                    }
                } else {
                    end.unlock();
                    leftover = false;
                    if (idle) {
                        if (IsIdle()) continue;
                    } else if (++misses >= 10) {
                        // Without signals a pass comes on misses 5 to 10 of every 10, so
                        // time-outs and link tests are still noticed.
                        misses = 0;
                    } else if (misses < 5) {
                        continue;
                    } else {
                        Pause(10);
                    }
                }
            }
            idle = false;
            leftover = true;
            moving = WorkPass();
        } catch (...) {
            moving = false;
            Pause(10);
        }
    }
}

// While a transfer is under way: true as soon as the other end has taken this end's fragment
// or written one for it; false when nothing came within the current spin.
template <class Payload> bool JexMmfBusWorker<Payload>::SpinForWork() {
    std::shared_lock<std::shared_mutex> end(endLock_);
    if (!opened_) return false;
    const uint8_t* read = role_ == JexMmfBusRole::SendAndReceive ? objects_.ReadView() : nullptr;
    const uint8_t* write = objects_.WriteView();
    const auto deadline = std::chrono::steady_clock::now() + spin_;
    for (int i = 1;; ++i) {
        const bool arrived = read && JexMmfBusRecord::IsFull(read);
        const bool taken = write && (busy_ || queued_) && !JexMmfBusRecord::IsFull(write);
        if (arrived || taken) {
            spin_ = std::min(spin_ * 2, kTransferSpin);
            return true;
        }
        CpuRelax();
        // No yield: on a busy machine it hands the processor to another program for a whole
        // time slice.
        if (i % 64 == 0 && (Terminated() || stopping_ || std::chrono::steady_clock::now() >= deadline)) {
            spin_ = std::max(spin_ / 2, kLeastSpin);
            return false;
        }
    }
}

template <class Payload> bool JexMmfBusWorker<Payload>::WorkPass() {
    std::shared_lock<std::shared_mutex> end(endLock_);
    if (Terminated() || stopping_ || !opened_) return false;
    const uint64_t now = Now();
    const int64_t silence = static_cast<int64_t>(now - lastWriteTime_.load());
    if (silence < 0) {
        lastWriteTime_ = 0; // the tick count wrapped
    } else if (silence >= (connected_ ? kLinkTestBusy : kLinkTestIdle)) {
        lastWriteTime_ = now;
        PostLocked(LinkTestChannelId(), kLinkTestMessageId, std::make_shared<Data>());
    }
    bool moved = false;
    if (role_ == JexMmfBusRole::SendAndReceive) {
        reassembly_.DropStale(now);
        moved = ReadPass();
    }
    return WritePass() || moved;
}

// ---- Reading ---------------------------------------------------------------------------

template <class Payload> bool JexMmfBusWorker<Payload>::ReadPass() {
    uint8_t* view = objects_.ReadView();
    JexMutex* mutex = objects_.ReadMutex();
    if (!view || !mutex || !JexMmfBusRecord::IsFull(view)) return false;
    JexMmfBusReassembly::Outcome outcome;
    bool taken = false;
    {
        BufferLock buffer(*mutex);
        if (!JexMmfBusRecord::IsFull(view)) return false;
        // The buffer is freed once its record has been copied out, whatever happens, and the
        // writer may use it as soon as the mutex goes. (Freeing it before the copy would only
        // let a writer that watches the flag block on the mutex for the length of the copy.)
        struct Free {
            uint8_t* view;
            ~Free() { JexMmfBusRecord::SetFree(view); }
        } free{view};
        if (HasCallback(kReceived)) {
            outcome = reassembly_.Take(view, JexMmfBusRecord::kBufferSize, Now());
            taken = true;
        }
    }
    // Every fragment is answered, also one that is dropped, so the writer learns at once.
    if (JexEvent* peer = objects_.PeerEvent()) peer->Set();
    if (taken) Deliver(outcome);
    return true;
}

template <class Payload> void JexMmfBusWorker<Payload>::Deliver(JexMmfBusReassembly::Outcome& outcome) {
    using Kind = JexMmfBusReassembly::Outcome::Kind;
    if (outcome.kind == Kind::Pending) return;
    auto data = std::make_shared<Data>();
    int code = kBadData;
    if (outcome.kind == Kind::Complete && Payload::Decode(outcome.data, outcome.singleFragment, *data)) code = kReceived;
    JexMmfBusBufferCache::Give(std::move(outcome.data)); // what a decoded item left behind
    MakeResult(code, MessageItem{0, std::move(outcome.channelId), std::move(outcome.messageId), std::move(data)});
}

// ---- Writing ---------------------------------------------------------------------------

template <class Payload> bool JexMmfBusWorker<Payload>::WritePass() {
    uint8_t* view = objects_.WriteView();
    JexMutex* mutex = objects_.WriteMutex();
    if (!view || !mutex || (!busy_ && QueueEmpty())) return false;
    std::lock_guard<std::mutex> write(writeLock_);
    bool moved;
    {
        BufferLock buffer(*mutex);
        moved = WriteFragment(view);
    }
    AfterWrite();
    return moved;
}

// Called with the write lock held, after the buffer's mutex was released: the reader is
// signalled, then the results of the write step are made. (Waking the dispatch while the
// buffer's mutex is held would keep the reader waiting for it.)
template <class Payload> void JexMmfBusWorker<Payload>::AfterWrite() {
    if (signalPeer_) {
        signalPeer_ = false;
        if (JexEvent* peer = objects_.PeerEvent()) peer->Set();
    }
    if (!writeResults_.empty()) MakeResults(std::exchange(writeResults_, {}));
}

// A result of the write step, made by AfterWrite.
template <class Payload> void JexMmfBusWorker<Payload>::KeepResult(int code, MessageItem item) {
    item.code = code;
    writeResults_.push_back(std::move(item));
}

template <class Payload>
typename JexMmfBusWorker<Payload>::FragmentIdentity JexMmfBusWorker<Payload>::IdentityOf(const uint8_t* buffer) {
    FragmentIdentity identity;
    JexMmfBusRecord::Fragment fragment;
    identity.readable = JexMmfBusRecord::Parse(buffer, JexMmfBusRecord::kBufferSize, fragment);
    identity.number = fragment.number;
    identity.count = fragment.count;
    identity.index = fragment.index;
    identity.channelId = std::move(fragment.channelId);
    identity.messageId = std::move(fragment.messageId);
    return identity;
}

// Runs with the write lock and the write buffer's mutex held. True when a fragment was seen
// taken or was written.
template <class Payload> bool JexMmfBusWorker<Payload>::WriteFragment(uint8_t* view) {
    const uint64_t now = Now();
    bool moved = false;
    JexEvent* peer = objects_.PeerEvent();
    JexEvent* own = objects_.OwnEvent();

    if (inProgress_ && sending_.written) {
        // The fragment is taken when the buffer is free or holds another writer's fragment
        // (writers of one side share the buffer); only this end's own fragment is waited for.
        bool ours = false;
        if (JexMmfBusRecord::IsFull(view)) {
            FragmentIdentity lying = IdentityOf(view);
            ours = lying.readable && lying.number == sending_.number && lying.count == sending_.count &&
                   lying.index == sending_.index && lying.channelId == sending_.readableChannelId &&
                   lying.messageId == sending_.readableMessageId;
        }
        if (!ours) {
            moved = true;
            sending_.written = false;
            if (sending_.index >= sending_.count)
                FinishSent();
            else
                ++sending_.index;
        } else {
            if (peer) peer->Set();
            int64_t waited = static_cast<int64_t>(now - lastFragmentTime_);
            if (waited < 0) lastFragmentTime_ = 0; // the tick count wrapped
            if (waited < kSendTimeOut) return false;
            JexMmfBusRecord::SetFree(view); // withdraw the fragment
            FailAll(kTimeOut);
        }
    }

    if (!inProgress_ && QueueEmpty()) {
        blocked_ = false;
        if (own && !JexMmfBusRecord::IsFull(view)) own->Set();
        return moved;
    }
    if (JexMmfBusRecord::IsFull(view)) {
        WaitForOtherWriter(view, now);
        return moved;
    }
    blocked_ = false;
    if (!inProgress_ && !StartNext()) {
        if (own) own->Set();
        return moved;
    }

    const std::string_view wire = sending_.wire.bytes;
    const size_t offset = static_cast<size_t>(sending_.index - 1) * JexMmfBusRecord::kFragmentSize;
    const size_t remaining = offset < wire.size() ? wire.size() - offset : 0;
    const int32_t length = static_cast<int32_t>(
        remaining < static_cast<size_t>(JexMmfBusRecord::kFragmentSize) ? remaining : JexMmfBusRecord::kFragmentSize);
    lastWriteTime_ = now;
    if (!JexMmfBusRecord::Write(view, JexMmfBusRecord::kBufferSize, inProgress_->channelId, inProgress_->messageId,
                                sending_.number, sending_.count, sending_.index,
                                reinterpret_cast<const uint8_t*>(wire.data()) + offset, length)) {
        // Cannot happen for a message that passed the checks; refuse it rather than send junk.
        MessageItem item = std::move(*inProgress_);
        inProgress_.reset();
        busy_ = false;
        sending_ = SendingDataItem();
        KeepResult(kBadData, std::move(item));
        return moved;
    }
    JexMmfBusRecord::SetFull(view);
    signalPeer_ = true; // after the mutex is released, so the reader does not block on it
    sending_.written = true;
    lastFragmentTime_ = now;
    if (sending_.index == 1) KeepResult(kSending, *inProgress_);
    return true;
}

// Another writer's fragment fills the buffer while this end has something to write. The end
// waits for it as for its own fragment: when the same fragment still lies there after the
// send time-out, this end's messages fail as after its own time-out.
template <class Payload> void JexMmfBusWorker<Payload>::WaitForOtherWriter(const uint8_t* view, uint64_t now) {
    if (JexEvent* peer = objects_.PeerEvent()) peer->Set();
    FragmentIdentity lying = IdentityOf(view);
    if (!blocked_ || !(lying == blockedBy_)) {
        blocked_ = true;
        blockedSince_ = now;
        blockedBy_ = std::move(lying);
        return;
    }
    int64_t waited = static_cast<int64_t>(now - blockedSince_);
    if (waited < 0) {
        blockedSince_ = now;
        return;
    }
    if (waited >= kSendTimeOut) {
        blocked_ = false;
        FailAll(kTimeOut);
    }
}

template <class Payload> bool JexMmfBusWorker<Payload>::StartNext() {
    for (;;) {
        MessageItem item;
        int32_t number;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (sendQueue_.empty()) return false;
            item = std::move(sendQueue_.front());
            sendQueue_.pop_front();
            queued_ = !sendQueue_.empty();
            messageCounter_ = static_cast<int32_t>(static_cast<uint32_t>(messageCounter_) + 1u);
            if (messageCounter_ == 0) messageCounter_ = 1;
            number = messageCounter_;
        }
        JexMmfBusWire wire = Payload::Wire(item.data);
        if (static_cast<int64_t>(wire.bytes.size()) > JexMmfBusRecord::kMaxMessageSize) {
            KeepResult(kBadData, std::move(item));
            continue;
        }
        sending_ = SendingDataItem();
        sending_.number = number;
        sending_.count = static_cast<int>(JexMmfBusRecord::FragmentCount(static_cast<int64_t>(wire.bytes.size())));
        sending_.wire = std::move(wire);
        sending_.readableChannelId = JexMmfBusRecord::ReadableName(item.channelId);
        sending_.readableMessageId = JexMmfBusRecord::ReadableName(item.messageId);
        inProgress_ = std::move(item);
        busy_ = true;
        return true;
    }
}

template <class Payload> void JexMmfBusWorker<Payload>::FinishSent() {
    MessageItem sent = std::move(*inProgress_);
    inProgress_.reset();
    busy_ = false;
    sending_ = SendingDataItem();
    if (acceptSentEvent_) {
        KeepResult(kSent, sent);
        KeepResult(kReceived, std::move(sent)); // the sender's own message, handed back as received
    } else {
        KeepResult(kSent, std::move(sent));
    }
}

// The message in progress and every queued one fail with code, in that order; the queue is
// emptied.
template <class Payload> void JexMmfBusWorker<Payload>::FailAll(int code) {
    std::vector<MessageItem> failed;
    if (inProgress_) failed.push_back(std::move(*inProgress_));
    inProgress_.reset();
    busy_ = false;
    sending_ = SendingDataItem();
    std::deque<MessageItem> queued;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queued.swap(sendQueue_);
        queued_ = false;
    }
    for (auto& item : failed) KeepResult(code, std::move(item));
    for (auto& item : queued) KeepResult(code, std::move(item));
}

// ---- Results and their dispatch -----------------------------------------------------------

template <class Payload> bool JexMmfBusWorker<Payload>::HasCallback(int code) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (code) {
    case kSending: return static_cast<bool>(onSending_);
    case kSent: return static_cast<bool>(onSent_);
    case kReceived: return static_cast<bool>(onReceived_);
    default: return static_cast<bool>(onError_);
    }
}

template <class Payload> void JexMmfBusWorker<Payload>::MakeResult(int code, const MessageItem& item) {
    std::vector<MessageItem> results;
    results.push_back(item);
    results.back().code = code;
    MakeResults(std::move(results));
}

// Keeps the results whose callback is assigned, then wakes the dispatch timer. Results added to
// a list that is not empty find the timer woken already: it takes the whole list at once.
template <class Payload> void JexMmfBusWorker<Payload>::MakeResults(std::vector<MessageItem> results) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const bool waiting = !results_.empty();
        for (auto& result : results) {
            bool wanted = result.code == kSending  ? static_cast<bool>(onSending_)
                          : result.code == kSent   ? static_cast<bool>(onSent_)
                          : result.code == kReceived ? static_cast<bool>(onReceived_)
                                                     : static_cast<bool>(onError_);
            if (!wanted) continue;
            results_.push_back(std::move(result));
            wake = !waiting;
        }
    }
    if (wake && dispatchTimer_) dispatchTimer_->SetEvent();
}

template <class Payload> void JexMmfBusWorker<Payload>::DispatchEvents() {
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    std::vector<MessageItem> results;
    MessageCallback onSending, onSent, onReceived;
    ErrorCallback onError;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (results_.empty()) return;
        results.swap(results_);
        onSending = onSending_;
        onSent = onSent_;
        onReceived = onReceived_;
        onError = onError_;
    }
    const std::string& linkTest = LinkTestChannelId();
    for (auto& result : results) {
        // A handler may have destroyed this end on this thread: touch nothing of it then.
        if (!alive->load()) return;
        const bool isLinkTest = result.channelId == linkTest;
        try {
            if (result.code < 0) connected_ = false;
            else if (isLinkTest && (result.code == kSent || result.code == kReceived)) connected_ = true;
            if (isLinkTest) continue;
            // Each handler gets the item for itself, so what one handler changes no other sees.
            if constexpr (Payload::kHandlerMayChangeData) {
                if (result.data.use_count() > 1) result.data = std::make_shared<Data>(*result.data);
            }
            Data& data = *result.data;
            switch (result.code) {
            case kSending:
                if (onSending) onSending(result.channelId, result.messageId, data);
                break;
            case kSent:
                if (onSent) onSent(result.channelId, result.messageId, data);
                break;
            case kReceived:
                if (onReceived) onReceived(result.channelId, result.messageId, data);
                break;
            default:
                if (onError) onError(result.code, result.channelId, result.messageId, data);
                break;
            }
        } catch (...) {
            // A handler's exception loses only its own result.
        }
    }
}

template class JexMmfBusWorker<JexMmfItemPayload>;
template class JexMmfBusWorker<JexMmfBytePayload>;
