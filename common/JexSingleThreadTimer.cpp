#include "common/JexSingleThreadTimer.h"

#include "common/JexMutex.h"
#include "common/JexTimer.h"
#include "platform/Tick.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<JexSingleThreadTimerDevice*> device{nullptr};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

// ---- JexSingleThreadTimer ----

JexSingleThreadTimer::JexSingleThreadTimer(platform::Component* owner) : platform::Component(owner) {
    if (!Designing()) {
        try {
            if (!JexSingleThreadTimerDevice::Instance()) JexSingleThreadTimerDevice::CreateInstance();
        } catch (...) {
        }
    }
    if (auto* d = JexSingleThreadTimerDevice::Instance()) {
        try {
            d->AddTimer(this);
        } catch (...) {
        }
    }
}

JexSingleThreadTimer::~JexSingleThreadTimer() {
    if (auto* d = JexSingleThreadTimerDevice::Instance()) {
        enabled_ = false;
        SetOnTimer(nullptr);
        try {
            d->RemoveTimer(this); // waits for a walk in progress on another thread
        } catch (...) {
        }
    }
}

void JexSingleThreadTimer::SetInterval(int milliseconds) {
    interval_ = milliseconds;
    SetEvent();
}

JexSingleThreadTimer::TimerEvent JexSingleThreadTimer::GetOnTimer() const {
    auto handler = Handler();
    return handler ? *handler : TimerEvent();
}

void JexSingleThreadTimer::SetOnTimer(TimerEvent handler) {
    auto shared = handler ? std::make_shared<const TimerEvent>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler_ = std::move(shared);
}

std::shared_ptr<const JexSingleThreadTimer::TimerEvent> JexSingleThreadTimer::Handler() const {
    std::lock_guard<std::mutex> guard(handlerLock_);
    return handler_;
}

void JexSingleThreadTimer::SetEvent() {
    if (auto* d = JexSingleThreadTimerDevice::Instance()) {
        try {
            d->WakeTimer(this);
        } catch (...) {
        }
    }
}

// ---- JexSingleThreadTimerDevice ----

JexSingleThreadTimerDevice* JexSingleThreadTimerDevice::Instance() { return device.load(std::memory_order_acquire); }

void JexSingleThreadTimerDevice::CreateInstance() {
    // The named mutex guards the creation under a fixed name; the process-local lock keeps the
    // check sound even when the named mutex cannot be had. Every process of the machine shares
    // the name, so the wait for it is bounded: one stopped while it held it holds no other.
    static std::mutex localLock;
    JexMutex creationMutex("NULL_JEXSINGLE_THREAD_TIMER_DEVICE");
    std::lock_guard<std::mutex> local(localLock);
    const bool held = creationMutex.LockFor(kCreationWaitMs);
    try {
        if (!Instance()) device.store(new JexSingleThreadTimerDevice, std::memory_order_release);
    } catch (...) {
    }
    if (held) creationMutex.Unlock();
}

JexSingleThreadTimerDevice::JexSingleThreadTimerDevice() {
    Start();
    // The GUI walk runs on the loop that is current now.
    guiTimer_ = new JexTimer(nullptr);
    guiTimer_->SetInterval(10);
    guiTimer_->SetThreadEventEnabled(false);
    guiTimer_->SetOnTimer([this](JexTimer*) { DispatchMainThread(); });
    guiTimer_->SetEnabled(true);
}

JexSingleThreadTimerDevice::~JexSingleThreadTimerDevice() {
    Shutdown();
    delete guiTimer_;
}

void JexSingleThreadTimerDevice::AddTimer(JexSingleThreadTimer* timer) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    timers_.try_emplace(timer, Entry{platform::GetTickCount(), false});
}

void JexSingleThreadTimerDevice::RemoveTimer(JexSingleThreadTimer* timer) {
    std::lock_guard<JexCriticalSection> guard(lock_);
    timers_.erase(timer);
}

void JexSingleThreadTimerDevice::WakeTimer(JexSingleThreadTimer* timer) {
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        auto it = timers_.find(timer);
        if (it != timers_.end()) it->second.woken = true;
    }
    wake_.Set();
}

void JexSingleThreadTimerDevice::Walk(uint32_t now, bool threadEvents) {
    // A handler may destroy timers (its own included): walk a copy of the keys and look each
    // one up again before touching it.
    std::vector<JexSingleThreadTimer*> order;
    order.reserve(timers_.size());
    for (const auto& entry : timers_) order.push_back(entry.first);

    for (JexSingleThreadTimer* timer : order) {
        if (Terminated()) break;
        auto it = timers_.find(timer);
        if (it == timers_.end()) continue;
        int interval = timer->interval_;
        if (!timer->enabled_ || interval <= 0 || timer->threadEventEnabled_ != threadEvents) continue;
        Entry& entry = it->second;
        // Modulo 2^32, so the counter's wrap is harmless.
        if (!entry.woken && static_cast<uint32_t>(now - entry.lastFiring) < static_cast<uint32_t>(interval))
            continue;
        entry.lastFiring = now;
        entry.woken = false;
        try {
            if (auto handler = timer->Handler()) (*handler)(timer);
        } catch (...) {
        }
    }
}

void JexSingleThreadTimerDevice::Execute() {
    while (!Terminated()) {
        try {
            wake_.Wait(10);
            uint32_t now = platform::GetTickCount();
            {
                std::lock_guard<JexCriticalSection> guard(lock_);
                try {
                    Walk(now, true);
                } catch (...) {
                }
            }
            SleepMs(1);
        } catch (...) {
            SleepMs(10);
        }
    }
}

void JexSingleThreadTimerDevice::DispatchMainThread() {
    uint32_t now = platform::GetTickCount();
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        try {
            Walk(now, false);
        } catch (...) {
        }
    }
    SleepMs(1);
}
