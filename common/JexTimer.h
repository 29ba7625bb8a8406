#pragma once
// The system's timer component: calls OnTimer every Interval milliseconds while Enabled.
// Thread mode (ThreadEventEnabled true, the default): a worker of the timer's own calls the
// handler. GUI mode: a timer of the GUI loop calls it on the GUI thread. Either way each
// interval is counted from the end of the previous handler call, so calls never overlap.
//
// Properties may be set from any thread, also from the handler. A timer may be destroyed from
// any thread, also from inside its own handler; once the destructor has returned on another
// thread, no handler call is running or will start.
#include "common/JexThread.h"
#include "platform/Component.h"

#include <functional>
#include <memory>

class JexTimer;

// The worker of a thread-mode timer. It keeps the timer's shared state alive, not the
// component, so that a timer destroyed by its own handler leaves the worker nothing dangling.
class JexTimerThread : public JexThread {
public:
    struct State;
    explicit JexTimerThread(std::shared_ptr<State> state);
    ~JexTimerThread() override;

    // Ends the current or next wait at once.
    void Wake();
    // Tells a worker idling while its timer is disabled that Enabled or Interval changed. It
    // makes no tick by itself: an enabled timer's first tick still waits out its interval
    // unless a wake is pending.
    void SettingsChanged();
    // Asks the worker to return at its next check and wakes it from its wait.
    void RequestStop();

protected:
    void Execute() override;
    void WakeForStop() override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class JexTimer : public platform::Component {
public:
    using TimerEvent = std::function<void(JexTimer* sender)>;

    explicit JexTimer(platform::Component* owner = nullptr);
    ~JexTimer() override;

    bool GetEnabled() const;
    void SetEnabled(bool enabled);
    int GetInterval() const;
    void SetInterval(int milliseconds);
    bool GetThreadEventEnabled() const;
    void SetThreadEventEnabled(bool threadEventEnabled);
    TimerEvent GetOnTimer() const;
    void SetOnTimer(TimerEvent handler);

    // Thread mode: makes the timer fire at once (when enabled and not busy) instead of at the
    // end of the interval. GUI mode: nothing.
    void SetEvent();
    // The GUI-loop timer's handler in GUI mode.
    void ProcessTimer();

    // Which of the two drivers exists now (neither while designing, and no worker when its
    // thread could not be made).
    bool HasWorker() const;
    // Thread mode: makes the worker when it has none because its thread could not be made;
    // whether it has one now.
    bool RetryWorker();
    bool HasGuiTimer() const;

    using State = JexTimerThread::State;

private:
    std::shared_ptr<State> state_;
};
