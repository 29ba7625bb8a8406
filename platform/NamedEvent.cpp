#include "platform/NamedEvent.h"

#include "platform/SpinPermit.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <type_traits>
#include <unistd.h>

namespace platform {
namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the futex word must be a plain 32-bit word");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word must be a plain 32-bit word");
static_assert(std::is_standard_layout_v<NamedEvent::Word>, "the event state is shared between processes");

// How long a wait looks at the word before it goes to sleep. A partner that answers at once is
// then seen without a sleep and a wake-up, which cost more than the look.
constexpr std::chrono::microseconds kSpin(20);

long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

// The end of a wait, and what is left of it as the futex call takes it.
class WaitDeadline {
public:
    explicit WaitDeadline(uint32_t milliseconds)
        : milliseconds_(milliseconds), end_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}
    // False once the time has run out; otherwise `limit` is what is left (null: no limit).
    bool Left(const timespec*& limit) {
        limit = nullptr;
        if (milliseconds_ == NamedEvent::kInfinite) return true;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end_ - Clock::now()).count();
        if (milliseconds_ == 0 || left <= 0) return false;
        timeout_.tv_sec = static_cast<time_t>(left / 1000000000);
        timeout_.tv_nsec = static_cast<long>(left % 1000000000);
        limit = &timeout_;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    uint32_t milliseconds_;
    Clock::time_point end_;
    timespec timeout_{};
};

} // namespace

NamedEvent::~NamedEvent() { Close(); }

bool NamedEvent::Create(const std::string& name, bool manualReset, bool initialState,
                        const SecurityAttributes* security) {
    Close();
    auto initialise = [manualReset, initialState](Word* word) {
        word->manualReset = manualReset ? 1 : 0;
        word->sleepers.store(0, std::memory_order_relaxed);
        word->spinners.store(0, std::memory_order_relaxed);
        word->processor.store(-1, std::memory_order_relaxed);
        word->notices.store(0, std::memory_order_relaxed);
        word->signalled.store(initialState ? 1 : 0, std::memory_order_release);
    };
    if (name.empty()) {
        private_ = std::make_unique<Word>();
        initialise(private_.get());
        word_ = private_.get();
        return true;
    }
    if (!shared_.Create(KernelObjectKind::Event, name, sizeof(Word), security,
                        [&initialise](void* data, std::size_t) { initialise(new (data) Word); })) {
        return false;
    }
    word_ = static_cast<Word*>(shared_.Data());
    shared_word_ = true;
    return true;
}

void NamedEvent::Close() {
    word_ = nullptr;
    shared_word_ = false;
    private_.reset();
    shared_.Close();
}

void NamedEvent::Set() {
    if (!word_) return;
    CountNotice();
    if (word_->signalled.exchange(1, std::memory_order_seq_cst) != 0) return;
    Wake(word_->manualReset != 0);
}

void NamedEvent::Notify() {
    if (!word_) return;
    word_->signalled.store(1, std::memory_order_seq_cst);
    CountNotice();
}

// Counts the signal and clears the sleeper bit in one step: a waiter that sets the bit later
// sleeps on a value this signal can no longer change, and the next one wakes it.
void NamedEvent::CountNotice() {
    uint32_t old = word_->notices.load(std::memory_order_relaxed);
    while (!word_->notices.compare_exchange_weak(old, (old | 1u) + 1u, std::memory_order_seq_cst)) {
    }
    if ((old & 1u) == 0) return;
    const int operation = FUTEX_WAKE | (shared_word_ ? 0 : FUTEX_PRIVATE_FLAG);
    Futex(&word_->notices, operation, INT_MAX, nullptr);
}

uint32_t NamedEvent::LookToken() const { return word_ ? word_->notices.load(std::memory_order_seq_cst) >> 1 : 0; }

// Called by the setter that found the word clear and set it. A sleeper counts itself before it
// looks at the word for the last time, and the setter looks at the count after it has set the
// word (both in one total order): so either the sleeper sees the word set and does not sleep, or
// the setter sees it counted and wakes it. A setter that finds the word already set wakes
// nobody: no thread sleeps on a set word (the kernel looks at it before it puts a sleeper to
// sleep), and whoever slept before it was set has been woken by the setter that set it. A
// sleeper that has been woken but has not run yet still counts, so without this a stream of
// signals would pay a wake call each for a single sleeper.
void NamedEvent::Wake(bool everyone) {
    if (word_->sleepers.load(std::memory_order_seq_cst) == 0) return;
    int operation = FUTEX_WAKE | (shared_word_ ? 0 : FUTEX_PRIVATE_FLAG);
    Futex(&word_->signalled, operation, everyone ? INT_MAX : 1, nullptr);
}

bool NamedEvent::TryTake() {
    if (word_->manualReset) return word_->signalled.load(std::memory_order_acquire) != 0;
    uint32_t expected = 1;
    return word_->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

NamedEvent::WaitResult NamedEvent::Wait(uint32_t milliseconds) {
    if (!word_) return WaitResult::Failed;
    if (milliseconds != 0 && spinWait_) {
        SpinPermit permit;
        if (permit) {
            BeginSpin();
            const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
            for (int i = 1;; ++i) {
                if (word_->signalled.load(std::memory_order_relaxed) != 0 && TryTake()) {
                    EndSpin();
                    return WaitResult::Signalled;
                }
                CpuRelax();
                if (i % 16 == 0 && std::chrono::steady_clock::now() >= spinEnd) break;
            }
            EndSpin();
        }
    }
    return Sleep(milliseconds);
}

bool NamedEvent::HasSleepers() const { return word_ && word_->sleepers.load(std::memory_order_seq_cst) != 0; }

bool NamedEvent::IsSet() const { return word_ && word_->signalled.load(std::memory_order_seq_cst) != 0; }

bool NamedEvent::HasSpinners() const { return word_ && word_->spinners.load(std::memory_order_seq_cst) != 0; }

void NamedEvent::BeginSpin() {
    if (!word_) return;
    word_->processor.store(sched_getcpu(), std::memory_order_relaxed);
    word_->spinners.fetch_add(1, std::memory_order_seq_cst);
}

void NamedEvent::EndSpin() {
    if (word_) word_->spinners.fetch_sub(1, std::memory_order_seq_cst);
}

int NamedEvent::LastProcessor() const { return word_ ? word_->processor.load(std::memory_order_relaxed) : -1; }

// The sleeper bit is set before the sleep, on the value the sleep then waits on: a Notify in
// between changes the value (the futex call returns at once), one after it finds the bit.
NamedEvent::WaitResult NamedEvent::WaitToLook(uint32_t milliseconds, uint32_t token) {
    if (!word_) return WaitResult::Failed;
    WaitDeadline deadline(milliseconds);
    for (;;) {
        uint32_t current = word_->notices.load(std::memory_order_seq_cst);
        if ((current >> 1) != token) {
            TryTake(); // tells the other side that nothing more is on its way
            return WaitResult::Signalled;
        }
        const timespec* limit = nullptr;
        if (!deadline.Left(limit)) return WaitResult::TimedOut;
        if ((current & 1u) == 0 &&
            !word_->notices.compare_exchange_strong(current, current | 1u, std::memory_order_seq_cst))
            continue;
        if (!SleepOn(word_->notices, current | 1u, limit)) return WaitResult::Failed;
    }
}

NamedEvent::WaitResult NamedEvent::Sleep(uint32_t milliseconds) {
    WaitDeadline deadline(milliseconds);
    for (;;) {
        if (TryTake()) return WaitResult::Signalled;
        const timespec* limit = nullptr;
        if (!deadline.Left(limit)) return WaitResult::TimedOut;
        if (!SleepOn(word_->signalled, 0, limit)) return WaitResult::Failed;
    }
}

// One futex wait while `word` holds `value`, counted as a sleeper. The count comes before the
// last look at the word, so a signaller that changes the word afterwards sees the sleeper. False
// only when the wait failed for another reason than a wake, a change, a signal or its time.
bool NamedEvent::SleepOn(std::atomic<uint32_t>& word, uint32_t value, const timespec* limit) {
    word_->sleepers.fetch_add(1, std::memory_order_seq_cst);
    long result = 0;
    int error = 0;
    if (word.load(std::memory_order_seq_cst) == value) {
        const int operation = FUTEX_WAIT | (shared_word_ ? 0 : FUTEX_PRIVATE_FLAG);
        result = Futex(&word, operation, value, limit);
        error = result != 0 ? errno : 0;
    }
    word_->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    word_->processor.store(sched_getcpu(), std::memory_order_relaxed);
    return result == 0 || error == EAGAIN || error == EINTR || error == ETIMEDOUT;
}

} // namespace platform
