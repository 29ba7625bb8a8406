#include "transport/JexMmfBusWorker.h"

#include "common/JexDateTime.h"
#include "platform/MessageBox.h"
#include "platform/SpinPermit.h"
#include "platform/Tick.h"
#include "transport/JexMmfBusBufferCache.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <sched.h>
#include <utility>
#include <unistd.h>

namespace {

// The longest a worker looks for the other end's next step before it sleeps: a few times what
// copying a whole fragment (1 MiB) takes on this kind of machine (25 to 40 us).
constexpr std::chrono::microseconds kStepSpin(150);
// What another end that spins too is allowed to notice a step of this end's.
constexpr std::chrono::microseconds kNoticeTime(5);

// The buses' events only tell their waiters to look at the buffers: a signal wakes every waiter
// of the side (the writers that share it, the end's stand-in), so none misses one that another
// waiter took.
void Signal(JexEvent& event) {
    if (platform::NamedEvent* handle = event.Handle()) handle->Notify();
}

// Holds a buffer's named mutex. An end holds it only for a moment around each change of the
// full flag, which is just when the other end, watching the flag, comes for it: a short spin on
// the lock spares both ends the sleep and the wake-up of a blocking wait. The wait is bounded:
// every end of a side shares the buffer, so a party stopped or hung while it held the mutex
// must not hold the other parties' threads, nor the end of the program, for as long as it lasts.
class BufferLock {
public:
    explicit BufferLock(JexMutex& mutex) : mutex_(mutex), taken_(Take(mutex)) {}
    ~BufferLock() {
        if (taken_) mutex_.Unlock();
    }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

    // False when the wait ran out: the buffer must not be touched.
    explicit operator bool() const { return taken_; }

private:
    // As JexMutex::Lock, a mutex that is missing or fails does not stop the caller.
    static bool Take(JexMutex& mutex) {
        using Result = platform::NamedMutex::LockResult;
        platform::NamedMutex* handle = mutex.Handle();
        platform::SpinPermit permit;
        if (handle && permit) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
            for (int i = 1;; ++i) {
                const Result result = handle->Lock(0);
                if (result == Result::Taken || result == Result::Abandoned) return true;
                if (result == Result::Failed) break;
                platform::CpuRelax();
                if (i % 16 == 0 && std::chrono::steady_clock::now() >= deadline) break;
            }
        }
        return mutex.LockFor(JexMmfBusKernelObjects::kBufferMutexWaitMs);
    }

    JexMutex& mutex_;
    const bool taken_;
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
    : role_(role), messageCounter_(SeedMessageCounter()) {
    dispatchTimer_ = std::make_unique<JexTimer>(nullptr);
    dispatchTimer_->SetInterval(kDispatchInterval);
    dispatchTimer_->SetOnTimer([this](JexTimer*) { OnDispatchTimer(); });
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
    // The timer goes after the thread; its tick may be serving the bus in the worker's place,
    // which ends once it sees the stop.
    dispatchTimer_.reset();
}

// The loop sleeps on its own event: set it, so that a stop need not wait for the sleep to run
// out. Every waiter of the event wakes and looks (the other writers of this side, and the
// dispatch timer's thread while it stands in for the worker); a worker that is about to sleep
// does not, as the signal came after its round's look token.
template <class Payload> void JexMmfBusWorker<Payload>::WakeForStop() {
    std::shared_lock<std::shared_mutex> end(endLock_);
    if (JexEvent* own = objects_.OwnEvent()) Signal(*own);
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
    threadEvents_ = enabled;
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
    // Without its thread nothing queued would ever be written or read: the end stays closed, so
    // every send reports it, instead of opening for messages that are then lost without a word.
    if (GetThreadId() == 0) {
        platform::MessageBox("Create MMF worker thread failed!", "Warning!", platform::MbIconError);
        return false;
    }
    {
        // A worker asleep on the old event holds the end lock: wake it, and keep it from
        // sleeping again until the objects are new.
        reopening_ = true;
        WakeForStop();
        std::unique_lock<std::shared_mutex> end(endLock_);
        reopening_ = false;
        opened_ = false;
        dispatchTimer_->SetEnabled(true);
        std::string id;
        JexMmfBusNames names;
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            id = mmfEventId_;
            names = JexMmfBusNames::Make(global_, version_, mmfEventId_, master_, Payload::kNameInfix);
        }
        const bool objectsOpen = objects_.Open(id, names, role_ == JexMmfBusRole::SendAndReceive);
        sideTaken_ = objects_.SideTaken();
        if (!objectsOpen) return false;
        opened_ = true;
        lastWriteTime_ = Now();
    }
    Post(LinkTestChannelId(), kLinkTestMessageId, std::make_shared<Data>());
    std::shared_lock<std::shared_mutex> end(endLock_);
    WakeWorker(); // from its pause: the end is open now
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
    std::shared_lock<std::shared_mutex> end(endLock_);
    WakeWorker();
}

template <class Payload>
void JexMmfBusWorker<Payload>::PostBorrowed(const std::string& channelId, const std::string& messageId,
                                            std::string_view bytes,
                                            const std::function<std::shared_ptr<Data>()>& keep) {
    {
        std::shared_lock<std::shared_mutex> end(endLock_);
        uint8_t* view = objects_.WriteView();
        JexMutex* mutex = objects_.WriteMutex();
        if (opened_ && view && mutex && bytes.size() < static_cast<size_t>(JexMmfBusRecord::kFragmentSize) &&
            channelId.size() <= JexMmfBusRecord::kMaxNameLength &&
            messageId.size() <= JexMmfBusRecord::kMaxNameLength && !busy_ && !queued_ &&
            !JexMmfBusRecord::IsFull(view)) {
            std::unique_lock<std::mutex> write(writeLock_, std::try_to_lock);
            if (write && !inProgress_ && QueueEmpty() && WriteBorrowed(view, *mutex, channelId, messageId, bytes, keep))
                return;
        }
    }
    Post(channelId, messageId, keep());
}

// The message goes out as fragment 1 of 1 straight from the caller's bytes; the end's own copy
// is made once the reader has been signalled, and takes the place of the caller's bytes before
// the write lock goes. Runs with the write lock held; false when the buffer was not free.
template <class Payload>
bool JexMmfBusWorker<Payload>::WriteBorrowed(uint8_t* view, JexMutex& mutex, const std::string& channelId,
                                             const std::string& messageId, std::string_view bytes,
                                             const std::function<std::shared_ptr<Data>()>& keep) {
    {
        BufferLock buffer(mutex);
        if (!buffer || JexMmfBusRecord::IsFull(view)) return false;
        Begin(MessageItem{0, channelId, messageId, nullptr}, JexMmfBusWire{nullptr, bytes});
        if (!WriteCurrent(view, Now())) {
            writeResults_.back().data = keep(); // the refusal carries the bytes as any other
            AfterWrite();
            return true;
        }
    }
    if (signalPeer_) {
        signalPeer_ = false;
        if (JexEvent* peer = objects_.PeerEvent()) Signal(*peer);
    }
    std::shared_ptr<Data> data;
    try {
        data = keep();
    } catch (...) {
    }
    if (!data) data = std::make_shared<Data>();
    inProgress_->data = data;
    sending_.wire = Payload::Wire(data);
    KeepResult(kSending, *inProgress_);
    AfterWrite();
    return true;
}

template <class Payload>
void JexMmfBusWorker<Payload>::PostLocked(const std::string& channelId, const std::string& messageId,
                                          std::shared_ptr<Data> data) {
    MessageItem item{0, channelId, messageId, std::move(data)};
    if (!opened_) {
        MakeResult(kNotOpen, item);
        WakeWorker();
        return;
    }
    // Ids a reader could not keep whole are refused before anything is written.
    if (channelId.size() > JexMmfBusRecord::kMaxNameLength || messageId.size() > JexMmfBusRecord::kMaxNameLength) {
        MakeResult(kBadData, item);
        WakeWorker();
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
        WakeWorker();
        return;
    }
    // A message posted while the write buffer is free goes out on the caller's thread. When the
    // serving thread holds the write lock it is about to write or look itself: the caller leaves
    // the write to it instead of waiting, and signals it, so that it looks once more.
    uint8_t* view = objects_.WriteView();
    JexMutex* mutex = objects_.WriteMutex();
    if (view && mutex && !JexMmfBusRecord::IsFull(view)) {
        std::unique_lock<std::mutex> write(writeLock_, std::try_to_lock);
        if (!write) {
            WakeWorker();
            return;
        }
        bool held = false;
        try {
            BufferLock buffer(*mutex);
            held = !buffer;
            if (buffer && !JexMmfBusRecord::IsFull(view)) WriteFragment(view);
        } catch (...) {
        }
        AfterWrite();
        write.unlock();
        // Held by a party that does not run: the worker counts the wait, as for a fragment of
        // another writer's, and this caller goes on.
        if (held) WakeWorker();
    }
    // Otherwise the worker is not woken: it learns of the write when the reader answers it,
    // and of the queue when the buffer becomes free, and it never sleeps longer than a send
    // time-out (NextDue). A result made here (the first fragment's result 1) is handed on
    // then too, or at the dispatch timer's next tick at the latest.
}

// Tells the worker that a result was made on another thread: it signals the own event (a worker
// asleep on it wakes; one that is busy sees the signal before it sleeps again) and ends the
// pause of a worker whose end is not open.
template <class Payload> void JexMmfBusWorker<Payload>::WakeWorker() {
    if (JexEvent* own = objects_.OwnEvent()) Signal(*own);
    {
        std::lock_guard<std::mutex> guard(pauseLock_);
        posted_ = true;
    }
    pauseWake_.notify_one();
}

// ---- The loop --------------------------------------------------------------------------

// A negative time pauses until the end is opened, a result is made on another thread, or the
// worker stops.
template <class Payload> void JexMmfBusWorker<Payload>::Pause(int milliseconds) {
    std::unique_lock<std::mutex> guard(pauseLock_);
    auto over = [this] { return stopping_.load() || posted_; };
    if (milliseconds < 0)
        pauseWake_.wait(guard, over);
    else
        pauseWake_.wait_for(guard, std::chrono::milliseconds(milliseconds), over);
    posted_ = false;
}

template <class Payload> size_t JexMmfBusWorker<Payload>::QueuedMessages() {
    std::lock_guard<std::mutex> guard(lock_);
    return sendQueue_.size();
}

template <class Payload> bool JexMmfBusWorker<Payload>::QueueEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    return sendQueue_.empty();
}

// Serves the bus, hands on what that gave, and sleeps until a signal or until something is due.
// Unlike a loop that looks every 100 ms, an idle end costs no wake-up: it sleeps until the other
// end or a post signals it, or until its next link test, send time-out or stale check is due.
template <class Payload> void JexMmfBusWorker<Payload>::Execute() {
    // A handler may destroy this end on this thread: after each dispatch, `alive` says whether
    // anything of it may still be touched.
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    while (!Terminated() && !stopping_) {
        try {
            Round round;
            {
                std::lock_guard<std::mutex> serving(serveLock_);
                round = Serve();
            }
            if (threadEvents_ && !DispatchOnWorker()) return;
            if (round.moved) continue;
            WaitForWork(round);
        } catch (...) {
            if (!alive->load()) return;
            Pause(10);
        }
    }
}

template <class Payload> typename JexMmfBusWorker<Payload>::Round JexMmfBusWorker<Payload>::Serve() {
    std::shared_lock<std::shared_mutex> end(endLock_);
    Round round;
    // Before anything is looked at: a signal that comes from here on ends the sleep after
    // the round, also when another waiter of the side took it first.
    if (JexEvent* own = objects_.OwnEvent(); own && own->Handle()) round.token = own->Handle()->LookToken();
    if (Terminated() || stopping_ || !opened_) return round;
    round.open = true;
    round.moved = WorkPass();
    const uint64_t now = Now();
    round.due = NextDue(now);
    return round;
}

// When the next round is due without a signal: the next link test, the send time-out of the
// fragment that waits (this end's own, or another writer's that keeps this end from writing),
// the next stale partial message. Never later than one send time-out from now: a fragment
// written on a caller's thread while the worker sleeps times out no earlier than that.
template <class Payload> uint64_t JexMmfBusWorker<Payload>::NextDue(uint64_t now) {
    uint64_t due = lastWriteTime_.load() + static_cast<uint64_t>(connected_ ? kLinkTestBusy : kLinkTestIdle);
    due = std::min(due, writeDue_.load());
    if (role_ == JexMmfBusRole::SendAndReceive) due = std::min(due, reassembly_.NextDropDue());
    return std::min(due, now + static_cast<uint64_t>(kSendTimeOut));
}

template <class Payload> void JexMmfBusWorker<Payload>::WaitForWork(const Round& round) {
    if (!round.open) {
        Pause(-1);
        return;
    }
    std::shared_lock<std::shared_mutex> end(endLock_);
    JexEvent* own = objects_.OwnEvent();
    platform::NamedEvent* event = own ? own->Handle() : nullptr;
    if (!event) {
        end.unlock();
        Pause(10);
        return;
    }
    if (stopping_) return;
    if (reopening_) {
        // Open waits for the end lock: let it have it.
        end.unlock();
        Pause(1);
        return;
    }
    if (SpinForStep()) return;
    // A round is never due more than a send time-out ahead: a longer wait means the tick count
    // wrapped since the round reckoned it, and the next round is due now.
    const int64_t left = static_cast<int64_t>(round.due - Now());
    event->WaitToLook(left <= 0 || left > kSendTimeOut ? 0 : static_cast<uint32_t>(left), round.token);
}

// Looks for the other end's next step instead of sleeping, while that pays: only while the
// other end is running elsewhere. Sleeping here means being woken by the other end's signal,
// which costs both ends a system call and this one a wake-up; looking costs a processor, which
// the other end cannot use meanwhile. So there is no look, or it ends, when the other end's
// worker sleeps with no signal on its way to it (nothing comes before it is woken; one that this
// end has just signalled is waking up for its next step) or last ran on this very processor (it
// cannot run while this thread looks), when both ends only wait for each other (the other end
// spins too, with nothing of this end's to take), and after kStepSpin at most (a step is one
// fragment copied). Each look at the clock lets a thread that waits for this processor run.
template <class Payload> bool JexMmfBusWorker<Payload>::SpinForStep() {
    platform::SpinPermit permit;
    if (!permit) return false;
    JexEvent* ownEvent = objects_.OwnEvent();
    JexEvent* peerEvent = objects_.PeerEvent();
    platform::NamedEvent* own = ownEvent ? ownEvent->Handle() : nullptr;
    platform::NamedEvent* peer = peerEvent ? peerEvent->Handle() : nullptr;
    auto otherEndAway = [peer] {
        return (peer->HasSleepers() && !peer->IsSet()) || peer->LastProcessor() == sched_getcpu();
    };
    if (!own || !peer || otherEndAway()) return false;
    const uint8_t* read = role_ == JexMmfBusRole::SendAndReceive ? objects_.ReadView() : nullptr;
    const uint8_t* write = objects_.WriteView();
    own->BeginSpin();
    struct End {
        platform::NamedEvent* own;
        ~End() { own->EndSpin(); }
    } end{own};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kStepSpin;
    Clock::time_point bothWaiting{};
    for (int i = 1;; ++i) {
        if (read && JexMmfBusRecord::IsFull(read)) return true;
        const bool full = write && JexMmfBusRecord::IsFull(write);
        if (write && !full && (busy_ || queued_)) return true; // taken, or free for the queue
        const bool ours = full && busy_;
        platform::CpuRelax();
        if (i % 32 != 0) continue;
        platform::LetWaitingThreadsRun(); // the other end's caller, say
        const Clock::time_point now = Clock::now();
        if (stopping_ || reopening_ || now >= deadline || otherEndAway()) return false;
        // The other end spinning while nothing of this end waits for it: allow it the moment
        // it takes to notice a step of this end's, then stop.
        if (peer->HasSpinners() && !ours) {
            if (bothWaiting == Clock::time_point{})
                bothWaiting = now;
            else if (now - bothWaiting >= kNoticeTime)
                return false;
        } else {
            bothWaiting = Clock::time_point{};
        }
    }
}

template <class Payload> bool JexMmfBusWorker<Payload>::WorkPass() {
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
        if (!buffer || !JexMmfBusRecord::IsFull(view)) return false;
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
    if (JexEvent* peer = objects_.PeerEvent()) Signal(*peer);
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
    // A fragment that still fills the buffer, and has been seen doing so, needs no look under
    // the mutex before it is taken (the reader signals then) or its time-out is due: the
    // reader holds the mutex while it copies the fragment out. A due time more than a send
    // time-out ahead was set before the tick count wrapped: the look then is due now, so that
    // the time-out check notices the wrap.
    if (JexMmfBusRecord::IsFull(view)) {
        const uint64_t due = writeDue_.load();
        const uint64_t now = Now();
        if (now < due && due - now <= static_cast<uint64_t>(kSendTimeOut)) return false;
    }
    std::lock_guard<std::mutex> write(writeLock_);
    bool moved = false;
    {
        BufferLock buffer(*mutex);
        if (buffer) {
            moved = WriteFragment(view);
        } else {
            // A free buffer shows without the mutex that this end's last fragment was taken
            // (a reader took it, or another writer's came and went after it): only this end
            // withdraws a fragment of its own.
            if (inProgress_ && sending_.written && !JexMmfBusRecord::IsFull(view)) {
                FragmentTaken();
                moved = true;
            }
            // Nothing of this end's lies in the buffer: its messages wait for the holder as
            // for another writer's fragment, and fail after the send time-out.
            if (!inProgress_ && QueueEmpty())
                blocked_ = false;
            else if (!inProgress_ || !sending_.written)
                WaitForOtherWriter(FragmentIdentity{}, Now());
        }
    }
    AfterWrite();
    return moved;
}

// Called with the write lock held, after the buffer's mutex was released: the reader is
// signalled, then the results of the write step are made, and the time by which the write step
// must look again is published for the serving thread's sleep.
template <class Payload> void JexMmfBusWorker<Payload>::AfterWrite() {
    uint64_t due = UINT64_MAX;
    if (inProgress_ && sending_.written) due = lastFragmentTime_ + kSendTimeOut;
    if (blocked_) due = std::min(due, blockedSince_ + kSendTimeOut);
    writeDue_ = due;
    if (signalPeer_) {
        signalPeer_ = false;
        if (JexEvent* peer = objects_.PeerEvent()) Signal(*peer);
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
            FragmentTaken();
        } else {
            if (peer) Signal(*peer);
            int64_t waited = static_cast<int64_t>(now - lastFragmentTime_);
            if (waited < 0) lastFragmentTime_ = 0; // the tick count wrapped
            if (waited < kSendTimeOut) return false;
            JexMmfBusRecord::SetFree(view); // withdraw the fragment
            FailAll(kTimeOut);
        }
    }

    // Nothing left to send. (An end that signalled itself here would only wake itself for
    // nothing: results made on a caller's thread are handed on when the worker next looks,
    // which the reader's answer to the fragment makes it do, or at the timer's tick.)
    if (!inProgress_ && QueueEmpty()) {
        blocked_ = false;
        return moved;
    }
    if (JexMmfBusRecord::IsFull(view)) {
        WaitForOtherWriter(IdentityOf(view), now);
        return moved;
    }
    blocked_ = false;
    if (!inProgress_ && !StartNext()) return moved;

    if (!WriteCurrent(view, now)) return moved;
    if (sending_.index == 1) KeepResult(kSending, *inProgress_);
    return true;
}

// Writes fragment sending_.index of the message in progress, then sets the full flag; the
// reader is signalled once the mutex is released. Runs with the write lock and the write
// buffer's mutex held.
template <class Payload> bool JexMmfBusWorker<Payload>::WriteCurrent(uint8_t* view, uint64_t now) {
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
        return false;
    }
    JexMmfBusRecord::SetFull(view);
    signalPeer_ = true; // after the mutex is released, so the reader does not block on it
    sending_.written = true;
    lastFragmentTime_ = now;
    return true;
}

// Another writer's fragment fills the buffer while this end has something to write (or a
// party holds its mutex: an empty identity). The end waits for it as for its own fragment: when
// the same fragment still lies there after the send time-out, this end's messages fail as after
// its own time-out.
template <class Payload> void JexMmfBusWorker<Payload>::WaitForOtherWriter(FragmentIdentity lying, uint64_t now) {
    if (JexEvent* peer = objects_.PeerEvent()) Signal(*peer);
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
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (sendQueue_.empty()) return false;
            item = std::move(sendQueue_.front());
            sendQueue_.pop_front();
            queued_ = !sendQueue_.empty();
        }
        JexMmfBusWire wire = Payload::Wire(item.data);
        if (static_cast<int64_t>(wire.bytes.size()) > JexMmfBusRecord::kMaxMessageSize) {
            KeepResult(kBadData, std::move(item));
            continue;
        }
        Begin(std::move(item), std::move(wire));
        return true;
    }
}

// Makes item the message in progress, under the next message number, with wire its bytes.
template <class Payload> void JexMmfBusWorker<Payload>::Begin(MessageItem item, JexMmfBusWire wire) {
    sending_ = SendingDataItem();
    {
        std::lock_guard<std::mutex> guard(lock_);
        messageCounter_ = static_cast<int32_t>(static_cast<uint32_t>(messageCounter_) + 1u);
        if (messageCounter_ == 0) messageCounter_ = 1;
        sending_.number = messageCounter_;
    }
    sending_.count = static_cast<int>(JexMmfBusRecord::FragmentCount(static_cast<int64_t>(wire.bytes.size())));
    sending_.wire = std::move(wire);
    sending_.readableChannelId = JexMmfBusRecord::ReadableName(item.channelId);
    sending_.readableMessageId = JexMmfBusRecord::ReadableName(item.messageId);
    inProgress_ = std::move(item);
    busy_ = true;
}

// The fragment this end wrote was taken: the message's next fragment is due, or it was sent.
template <class Payload> void JexMmfBusWorker<Payload>::FragmentTaken() {
    sending_.written = false;
    if (sending_.index >= sending_.count)
        FinishSent();
    else
        ++sending_.index;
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

// Keeps the results whose callback is assigned. Whoever hands them on is awake already or is
// woken by its caller: the worker dispatches after each round, and the GUI timer at its ticks.
template <class Payload> void JexMmfBusWorker<Payload>::MakeResults(std::vector<MessageItem> results) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& result : results) {
        bool wanted = result.code == kSending    ? static_cast<bool>(onSending_)
                      : result.code == kSent     ? static_cast<bool>(onSent_)
                      : result.code == kReceived ? static_cast<bool>(onReceived_)
                                                 : static_cast<bool>(onError_);
        if (wanted) results_.push_back(std::move(result));
    }
}

template <class Payload> bool JexMmfBusWorker<Payload>::DispatchEvents() {
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (dispatching_ || results_.empty()) return true;
        dispatching_ = true;
    }
    // Cleared when the dispatch ends in any way but by the end's destruction.
    struct Done {
        JexMmfBusWorker* self;
        const std::shared_ptr<std::atomic<bool>>& alive;
        ~Done() {
            if (!alive->load()) return;
            std::lock_guard<std::mutex> guard(self->lock_);
            self->dispatching_ = false;
        }
    } done{this, alive};
    const std::string& linkTest = LinkTestChannelId();
    for (;;) {
        std::vector<MessageItem> results;
        MessageCallback onSending, onSent, onReceived;
        ErrorCallback onError;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (results_.empty()) {
                dispatching_ = false;
                return true;
            }
            results.swap(results_);
            onSending = onSending_;
            onSent = onSent_;
            onReceived = onReceived_;
            onError = onError_;
        }
        for (auto& result : results) {
            // A handler may have destroyed this end: touch nothing of it then.
            if (!alive->load()) return false;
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
        if (!alive->load()) return false;
    }
}

// The worker hands its results on itself. While it is inside a handler the dispatch timer's
// thread may serve the bus for it (ServeInPlaceOfWorker); once the handlers have returned, the
// worker signals its event, which ends that stand-in's wait, and takes the bus back.
template <class Payload> bool JexMmfBusWorker<Payload>::DispatchOnWorker() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (results_.empty()) return true;
    }
    workerDispatching_ = true;
    if (!DispatchEvents()) return false;
    workerDispatching_ = false;
    if (standIn_) WakeForStop();
    return true;
}

// The dispatch timer's tick. Without thread events it is the dispatch. With them it hands on
// only what nobody has handed on yet, and it serves the bus while the worker is inside a
// handler.
template <class Payload> void JexMmfBusWorker<Payload>::OnDispatchTimer() {
    if (!threadEvents_) {
        DispatchEvents();
        return;
    }
    if (workerDispatching_)
        ServeInPlaceOfWorker();
    else
        DispatchEvents();
}

template <class Payload> void JexMmfBusWorker<Payload>::ServeInPlaceOfWorker() {
    std::unique_lock<std::mutex> serving(serveLock_, std::try_to_lock);
    if (!serving) return; // the worker serves the bus again
    standIn_ = true;
    try {
        while (workerDispatching_ && !stopping_) {
            Round round = Serve();
            if (round.moved || !round.open) {
                if (!round.open) break;
                continue;
            }
            std::shared_lock<std::shared_mutex> end(endLock_);
            JexEvent* own = objects_.OwnEvent();
            platform::NamedEvent* event = own ? own->Handle() : nullptr;
            if (!event || reopening_ || !workerDispatching_ || stopping_) break;
            const int64_t left = static_cast<int64_t>(round.due - Now());
            event->WaitToLook(left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, kDispatchInterval)),
                              round.token);
        }
    } catch (...) {
    }
    standIn_ = false;
}

template class JexMmfBusWorker<JexMmfItemPayload>;
template class JexMmfBusWorker<JexMmfBytePayload>;
