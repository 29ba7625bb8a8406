#pragma once
// Timers that share one process-wide device instead of a thread each: its worker serves the
// timers in thread mode (ThreadEventEnabled true), a GUI-mode JexTimer of its own serves the
// others on the GUI thread. Handlers of all single-thread timers run one at a time, under the
// device's lock, and never after the timer's destructor has returned on another thread.
#include "common/JexCriticalSection.h"
#include "common/JexEvent.h"
#include "common/JexThread.h"
#include "platform/Component.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class JexTimer;

class JexSingleThreadTimer : public platform::Component {
public:
    using TimerEvent = std::function<void(JexSingleThreadTimer* sender)>;

    explicit JexSingleThreadTimer(platform::Component* owner = nullptr);
    ~JexSingleThreadTimer() override;

    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    int GetInterval() const { return interval_; }
    // Stores the interval and wakes the timer, so it fires at the next pass once enabled.
    void SetInterval(int milliseconds);
    bool GetThreadEventEnabled() const { return threadEventEnabled_; }
    void SetThreadEventEnabled(bool threadEventEnabled) { threadEventEnabled_ = threadEventEnabled; }
    TimerEvent GetOnTimer() const;
    void SetOnTimer(TimerEvent handler);

    // Makes the timer due at the device's next pass.
    void SetEvent();

private:
    friend class JexSingleThreadTimerDevice;
    std::shared_ptr<const TimerEvent> Handler() const;

    std::atomic<bool> enabled_{false};
    std::atomic<int> interval_{0};
    std::atomic<bool> threadEventEnabled_{true};
    mutable std::mutex handlerLock_;
    std::shared_ptr<const TimerEvent> handler_;
};

class JexSingleThreadTimerDevice : public JexThread {
public:
    // The process-wide device, null until the first single-thread timer made it. It lives
    // until the process ends.
    static JexSingleThreadTimerDevice* Instance();

    void AddTimer(JexSingleThreadTimer* timer);
    void RemoveTimer(JexSingleThreadTimer* timer);
    void WakeTimer(JexSingleThreadTimer* timer);
    // The GUI walk: the handler of the device's GUI timer.
    void DispatchMainThread();

protected:
    void Execute() override;

private:
    friend class JexSingleThreadTimer;
    JexSingleThreadTimerDevice();
    ~JexSingleThreadTimerDevice() override;
    // Guarded by a named mutex, waited for at most kCreationWaitMs.
    static constexpr uint32_t kCreationWaitMs = 1000;
    static void CreateInstance();

    // Fires the due timers of one mode; called with the lock held.
    void Walk(uint32_t now, bool threadEvents);

    struct Entry {
        uint32_t lastFiring; // tick count of the last firing (or of the registration)
        bool woken;          // due at the next pass, whatever the time
    };
    std::map<JexSingleThreadTimer*, Entry> timers_; // walked in address order
    JexEvent wake_;
    JexCriticalSection lock_;
    JexTimer* guiTimer_ = nullptr;
};
