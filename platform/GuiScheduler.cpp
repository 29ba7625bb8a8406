/*
 * Holds posted work and timer states in a Core shared by the scheduler and every timer it created,
 * all guarded by one mutex, so a timer can still lock it after the scheduler is gone; the
 * scheduler's destructor only marks the Core stopped and drops the queue and the wake handler.
 * Serve on the GUI thread first runs a snapshot of the posted queue, then walks a copy of the
 * timer list and calls each due handler with the lock released. The condition variable lets
 * WaitForWork and destructors of timers whose handler is running wake up.
 */
#include "platform/GuiScheduler.h"

#include "platform/Tick.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct TimerState {
    // All fields are guarded by the core's lock.
    bool enabled = false;
    int interval = 0;
    // Counted with unsigned 32-bit ticks, so the elapsed time is taken by wrapping subtraction.
    uint32_t armedAt = 0; // tick count at which the current interval began
    bool busy = false;    // its handler is running
    bool dead = false;    // its GuiTimer was destroyed
    std::shared_ptr<const std::function<void()>> handler;
};

} // namespace

struct GuiScheduler::Core {
    std::mutex lock;
    std::condition_variable changed; // posted work arrived, or a handler call ended
    std::deque<std::function<void()>> posted;
    std::vector<std::shared_ptr<TimerState>> timers;
    std::thread::id guiThread;
    std::atomic<bool> running{true};
    std::shared_ptr<const std::function<void()>> wake;

    // The handler is copied under the lock and called outside it, so SetWakeHandler may replace it
    // meanwhile without destroying the copy being called.
    void Wake() {
        std::shared_ptr<const std::function<void()>> handler;
        {
            std::lock_guard<std::mutex> guard(lock);
            handler = wake;
        }
        if (handler) (*handler)();
    }
};

namespace {

class ScheduledTimer final : public GuiTimer {
public:
    explicit ScheduledTimer(std::shared_ptr<GuiScheduler::Core> core)
        : core_(std::move(core)), state_(std::make_shared<TimerState>()) {
        std::lock_guard<std::mutex> guard(core_->lock);
        core_->timers.push_back(state_);
    }

    ~ScheduledTimer() override {
        std::unique_lock<std::mutex> guard(core_->lock);
        // Marked dead for a ServeTimers pass that took its copy of the list before the erase and
        // still holds this state.
        state_->dead = true;
        std::erase(core_->timers, state_);
        // A handler running on the GUI thread ends before the timer is gone, unless this is
        // the GUI thread itself (then the handler is up the stack of this very call).
        if (std::this_thread::get_id() != core_->guiThread)
            core_->changed.wait(guard, [this] { return !state_->busy; });
    }

    void SetEnabled(bool enabled) override {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            // Only a change from disabled to enabled arms a new interval; enabling an enabled
            // timer keeps its running interval.
            if (enabled && !state_->enabled) state_->armedAt = GetTickCount();
            state_->enabled = enabled;
        }
        core_->Wake();
    }

    bool GetEnabled() const override {
        std::lock_guard<std::mutex> guard(core_->lock);
        return state_->enabled;
    }

    void SetInterval(int milliseconds) override {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            // Setting the same interval again leaves the arming alone, so repeated calls cannot
            // keep postponing the tick.
            if (milliseconds != state_->interval) state_->armedAt = GetTickCount();
            state_->interval = milliseconds;
        }
        core_->Wake();
    }

    int GetInterval() const override {
        std::lock_guard<std::mutex> guard(core_->lock);
        return state_->interval;
    }

    void SetOnTimer(std::function<void()> handler) override {
        // Kept behind a shared pointer so a handler being called by ServeTimers stays alive when
        // it is replaced during the call.
        auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
        std::lock_guard<std::mutex> guard(core_->lock);
        state_->handler = std::move(shared);
    }

private:
    std::shared_ptr<GuiScheduler::Core> core_;
    std::shared_ptr<TimerState> state_;
};

} // namespace

GuiScheduler::GuiScheduler() : core_(std::make_shared<Core>()) { core_->guiThread = std::this_thread::get_id(); }

GuiScheduler::~GuiScheduler() {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->running = false;
    core_->posted.clear();
    core_->wake.reset();
}

void GuiScheduler::Post(std::function<void()> work) {
    // An empty function is dropped rather than queued, since ServePosted would call it.
    if (!work) return;
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        core_->posted.push_back(std::move(work));
    }
    // The notify wakes a thread in WaitForWork; the wake handler tells a backend sleeping in its
    // own event loop.
    core_->changed.notify_all();
    core_->Wake();
}

std::unique_ptr<GuiTimer> GuiScheduler::CreateTimer() { return std::make_unique<ScheduledTimer>(core_); }

void GuiScheduler::Serve() {
    ServePosted();
    ServeTimers();
}

void GuiScheduler::ServePosted() {
    if (!core_->running || std::this_thread::get_id() != core_->guiThread) return;

    // Work posted while this batch runs waits for the next call, so work that posts itself
    // again cannot hold the loop for ever.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        batch.swap(core_->posted);
    }
    for (auto& work : batch) {
        try {
            work();
        } catch (...) {
            // The loop goes on, as the application object's exception handler lets it.
        }
    }
}

void GuiScheduler::ServeTimers() {
    if (!core_->running || std::this_thread::get_id() != core_->guiThread) return;

    std::vector<std::shared_ptr<TimerState>> timers;
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // The vector keeps each state alive even when its timer is destroyed during this pass.
        timers = core_->timers; // handlers may create or destroy timers
    }
    for (auto& timer : timers) {
        std::shared_ptr<const std::function<void()>> handler;
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            if (timer->dead || timer->busy || !timer->enabled || timer->interval <= 0) continue;
            uint32_t now = GetTickCount();
            // Example: armedAt 0xFFFFFFF0 and now 0x50 give an elapsed 0x60, 96 ms, despite the
            // wrap; with an interval of 100 the timer waits.
            if (static_cast<uint32_t>(now - timer->armedAt) < static_cast<uint32_t>(timer->interval)) continue;
            timer->armedAt = now; // every tick that came due meanwhile is this one
            // A timer without a handler still takes its tick, so setting a handler later does not
            // fire at once for the missed intervals.
            if (!timer->handler) continue;
            // Set before the lock is released, so a nested ProcessMessages skips this timer and a
            // destructor on another thread waits for the call to end.
            timer->busy = true;
            handler = timer->handler;
        }
        try {
            (*handler)();
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            timer->busy = false;
        }
        // Wakes a timer destructor on another thread waiting for busy to clear.
        core_->changed.notify_all();
    }
}

bool GuiScheduler::IsRunning() const { return core_->running; }

void GuiScheduler::SetRunning(bool running) { core_->running = running; }

std::thread::id GuiScheduler::GuiThreadId() const { return core_->guiThread; }

void GuiScheduler::SetWakeHandler(std::function<void()> wake) {
    auto shared = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->wake = std::move(shared);
}

std::optional<std::chrono::milliseconds> GuiScheduler::NextTimerDueIn() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    const uint32_t now = GetTickCount();
    std::optional<std::chrono::milliseconds> next;
    for (const auto& timer : core_->timers) {
        if (timer->dead || !timer->enabled || timer->interval <= 0) continue;
        const uint32_t elapsed = now - timer->armedAt;
        const uint32_t interval = static_cast<uint32_t>(timer->interval);
        // Example: interval 100 and elapsed 30 give 70 ms; an elapsed 130 gives zero, as the timer
        // is overdue.
        const std::chrono::milliseconds left(elapsed >= interval ? 0 : interval - elapsed);
        if (!next || left < *next) next = left;
    }
    return next;
}

void GuiScheduler::WaitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(core_->lock);
    // Returns at once when work is already queued, and ignores timers: callers pass a timeout from
    // NextTimerDueIn to stay on time for them.
    core_->changed.wait_for(guard, timeout, [this] { return !core_->posted.empty(); });
}

} // namespace platform
