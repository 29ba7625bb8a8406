#include "common/JexTimer.h"

#include "common/JexEvent.h"
#include "platform/GuiLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// What the component, its worker and its GUI-loop timer share. The worker and the GUI-loop
// timer's handler hold it, so it outlives a component destroyed from inside its own handler.
struct JexTimerThread::State {
    JexTimer* sender = nullptr; // valid until `destroyed` is set
    bool designing = false;
    std::atomic<bool> enabled{false};
    std::atomic<int> interval{0};
    std::atomic<bool> threadEventEnabled{true};
    std::atomic<bool> destroyed{false};

    mutable std::mutex handlerLock;
    std::shared_ptr<const JexTimer::TimerEvent> handler;

    // Guards the two drivers. Neither is destroyed while it is held: destroying either may
    // wait for a handler, and handlers take this lock.
    mutable std::mutex partsLock;
    std::unique_ptr<JexTimerThread> worker;
    std::unique_ptr<platform::GuiTimer> guiTimer;
    uint64_t guiGeneration = 0; // tells a GUI tick whether its GUI-loop timer was replaced

    std::shared_ptr<const JexTimer::TimerEvent> Handler() const {
        std::lock_guard<std::mutex> guard(handlerLock);
        return handler;
    }
};

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

// What the worker's loop touches. Execute keeps its own reference, so the loop goes on safely
// when the worker object is destroyed on its own thread (by a handler).
struct JexTimerThread::Impl {
    explicit Impl(std::shared_ptr<State> s) : state(std::move(s)) {}
    std::shared_ptr<State> state;
    JexEvent wake; // unnamed, auto-reset, not signalled
    std::atomic<bool> stopRequested{false};
    // A disabled timer's worker sleeps here until it is enabled or stopped.
    std::mutex idleLock;
    std::condition_variable idleChanged;

    void NotifyIdle() {
        { std::lock_guard<std::mutex> guard(idleLock); }
        idleChanged.notify_all();
    }
};

JexTimerThread::JexTimerThread(std::shared_ptr<State> state) : impl_(std::make_shared<Impl>(std::move(state))) {}

JexTimerThread::~JexTimerThread() {
    // Wakes the worker from a wait of any length, then waits until its loop has ended (a
    // handler may outrun Stop's bound). On the worker's own thread, destroyed by its handler,
    // nothing waits: the loop ends when the handler returns.
    RequestStop();
    Shutdown();
}

void JexTimerThread::Wake() { impl_->wake.Set(); }

void JexTimerThread::SettingsChanged() { impl_->NotifyIdle(); }

void JexTimerThread::RequestStop() {
    impl_->stopRequested = true;
    impl_->wake.Set();
    impl_->NotifyIdle();
}

void JexTimerThread::WakeForStop() {
    impl_->wake.Set();
    impl_->NotifyIdle();
}

void JexTimerThread::Execute() {
    std::shared_ptr<Impl> impl = impl_;
    // Checks the own flag first: once it is set this object may be gone (destroyed by the
    // handler on this thread); while it is clear, nobody can have destroyed it.
    auto stopping = [&] { return impl->stopRequested.load() || Terminated(); };
    State& state = *impl->state;
    auto ticking = [&] { return state.enabled && state.interval > 0; };

    while (!stopping()) {
        try {
            int interval = state.interval;
            if (!state.enabled || interval <= 0) {
                // Nothing to count: sleep until the timer is enabled (with an interval) or
                // stopped. A wake that came meanwhile stays in the wake event.
                std::unique_lock<std::mutex> idle(impl->idleLock);
                impl->idleChanged.wait(idle, [&] { return stopping() || ticking(); });
                continue;
            }
            if (impl->wake.Handle()) {
                impl->wake.Wait(static_cast<uint32_t>(interval));
            } else {
                // Without a wake event the wait would return at once; sleep the interval
                // instead, in short steps so that a stop is still seen promptly.
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
                while (!stopping() && std::chrono::steady_clock::now() < end) SleepMs(std::min(interval, 10));
            }
            if (stopping()) break;
            // Disabled during the wait: the tick is skipped, and the next pass idles.
            if (!ticking()) continue;
            if (auto handler = state.Handler()) (*handler)(state.sender);
        } catch (...) {
            if (impl->stopRequested) break;
            SleepMs(10);
        }
    }
}

namespace {

using State = JexTimer::State;

// Called with the parts lock held. A worker whose thread could not be made (threads or address
// space used up) would never tick: the timer is then left without one, which its owner can see.
void CreateWorker(const std::shared_ptr<State>& state) {
    auto worker = std::make_unique<JexTimerThread>(state);
    if (worker->GetThreadId() == 0) return;
    state->worker = std::move(worker);
    state->worker->Start();
}

void GuiTick(const std::shared_ptr<State>& state);

// Called with the parts lock held.
void CreateGuiTimer(const std::shared_ptr<State>& state) {
    auto timer = platform::CurrentGuiLoop().CreateTimer();
    timer->SetInterval(state->interval);
    std::weak_ptr<State> weak = state;
    timer->SetOnTimer([weak] {
        if (auto s = weak.lock()) GuiTick(s);
    });
    timer->SetEnabled(state->enabled);
    state->guiTimer = std::move(timer);
    ++state->guiGeneration;
}

// Destroys drivers taken out of the state; the parts lock must not be held.
void Dispose(std::unique_ptr<JexTimerThread> worker, std::unique_ptr<platform::GuiTimer> guiTimer) {
    try {
        if (guiTimer) guiTimer->SetEnabled(false);
    } catch (...) {
    }
    try {
        worker.reset(); // wakes the worker and waits for it, unless this is its own thread
    } catch (...) {
    }
    try {
        guiTimer.reset();
    } catch (...) {
    }
}

// The GUI-loop timer's handler: its timer is off while the handler runs, so a handler that
// pumps messages is not re-entered, and re-enabling it starts a full interval.
void GuiTick(const std::shared_ptr<State>& state) {
    uint64_t generation = 0;
    try {
        std::lock_guard<std::mutex> guard(state->partsLock);
        if (state->destroyed) return;
        generation = state->guiGeneration;
        if (state->guiTimer) state->guiTimer->SetEnabled(false);
    } catch (...) {
    }
    try {
        if (auto handler = state->Handler()) (*handler)(state->sender);
    } catch (...) {
    }
    try {
        // The handler may have destroyed the component or switched its mode.
        std::lock_guard<std::mutex> guard(state->partsLock);
        if (!state->destroyed && state->guiTimer && state->guiGeneration == generation)
            state->guiTimer->SetEnabled(state->enabled);
    } catch (...) {
    }
}

} // namespace

JexTimer::JexTimer(platform::Component* owner) : platform::Component(owner), state_(std::make_shared<State>()) {
    state_->sender = this;
    state_->designing = Designing();
    if (state_->designing) return;
    try {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        CreateWorker(state_);
    } catch (...) {
    }
}

JexTimer::~JexTimer() {
    std::unique_ptr<JexTimerThread> worker;
    std::unique_ptr<platform::GuiTimer> guiTimer;
    {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        state_->destroyed = true;
        worker = std::move(state_->worker);
        guiTimer = std::move(state_->guiTimer);
    }
    Dispose(std::move(worker), std::move(guiTimer));
}

bool JexTimer::GetEnabled() const { return state_->enabled; }

void JexTimer::SetEnabled(bool enabled) {
    try {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        state_->enabled = enabled;
        if (state_->threadEventEnabled) {
            if (state_->worker) state_->worker->SettingsChanged();
        } else if (state_->guiTimer) {
            state_->guiTimer->SetEnabled(enabled);
        }
    } catch (...) {
    }
}

int JexTimer::GetInterval() const { return state_->interval; }

void JexTimer::SetInterval(int milliseconds) {
    try {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        state_->interval = milliseconds;
        if (state_->threadEventEnabled) {
            if (state_->worker) {
                state_->worker->Wake();
                state_->worker->SettingsChanged();
            }
        } else if (state_->guiTimer) {
            state_->guiTimer->SetInterval(milliseconds);
        }
    } catch (...) {
    }
}

bool JexTimer::GetThreadEventEnabled() const { return state_->threadEventEnabled; }

void JexTimer::SetThreadEventEnabled(bool threadEventEnabled) {
    std::unique_ptr<JexTimerThread> worker;
    std::unique_ptr<platform::GuiTimer> guiTimer;
    {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        if (threadEventEnabled == state_->threadEventEnabled || state_->destroyed) return;
        worker = std::move(state_->worker);
        guiTimer = std::move(state_->guiTimer);
        try {
            if (guiTimer) guiTimer->SetEnabled(false);
        } catch (...) {
        }
        state_->threadEventEnabled = threadEventEnabled;
        if (!state_->designing) {
            try {
                if (threadEventEnabled)
                    CreateWorker(state_);
                else
                    CreateGuiTimer(state_);
            } catch (...) {
            }
        }
    }
    // The old driver goes outside the lock: its handler may be running and need it.
    Dispose(std::move(worker), std::move(guiTimer));
}

JexTimer::TimerEvent JexTimer::GetOnTimer() const {
    auto handler = state_->Handler();
    return handler ? *handler : TimerEvent();
}

void JexTimer::SetOnTimer(TimerEvent handler) {
    auto shared = handler ? std::make_shared<const TimerEvent>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> guard(state_->handlerLock);
    state_->handler = std::move(shared);
}

void JexTimer::SetEvent() {
    try {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        if (state_->threadEventEnabled && state_->worker) state_->worker->Wake();
    } catch (...) {
    }
}

void JexTimer::ProcessTimer() {
    std::shared_ptr<State> state = state_; // the handler may destroy this component
    GuiTick(state);
}

bool JexTimer::HasWorker() const {
    std::lock_guard<std::mutex> guard(state_->partsLock);
    return state_->worker != nullptr;
}

bool JexTimer::RetryWorker() {
    try {
        std::lock_guard<std::mutex> guard(state_->partsLock);
        if (!state_->worker && state_->threadEventEnabled && !state_->destroyed && !state_->designing)
            CreateWorker(state_);
        return state_->worker != nullptr;
    } catch (...) {
        return false;
    }
}

bool JexTimer::HasGuiTimer() const {
    std::lock_guard<std::mutex> guard(state_->partsLock);
    return state_->guiTimer != nullptr;
}
