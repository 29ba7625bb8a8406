#pragma once
// The heart of a GUI loop, shared by every backend: the queue of work posted to the GUI thread
// and the loop's timers, served by the GUI thread whenever it calls Serve. Timers count time
// with platform::GetTickCount, so a test that moves the tick count moves them, whichever
// backend wakes the GUI thread. The timer rules are those of GuiLoop.h.
//
// A backend that sleeps in an event loop of its own installs a wake handler: it is called
// (from any thread) whenever posted work arrives or a timer's arming changes, so the backend can
// schedule a Serve call; NextTimerDueIn tells it when the next timer comes due.
#include "platform/GuiLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace platform {

class GuiScheduler {
public:
    // The constructing thread is the GUI thread.
    GuiScheduler();
    ~GuiScheduler();
    GuiScheduler(const GuiScheduler&) = delete;
    GuiScheduler& operator=(const GuiScheduler&) = delete;

    void Post(std::function<void()> work);
    std::unique_ptr<GuiTimer> CreateTimer();
    // On the GUI thread while running: the work posted so far, then the timers that are due.
    void Serve();
    // The two halves of Serve, for a backend whose own event loop hands it posted work.
    void ServePosted();
    void ServeTimers();

    bool IsRunning() const;
    void SetRunning(bool running);
    std::thread::id GuiThreadId() const;

    // Called from any thread after a post or a change of a timer's arming. Install it before
    // other threads use the scheduler; the handler must not call back into the scheduler.
    void SetWakeHandler(std::function<void()> wake);
    // Time until the earliest enabled timer comes due (zero when one is due); nullopt when no
    // timer can fire.
    std::optional<std::chrono::milliseconds> NextTimerDueIn() const;
    // Blocks the calling thread up to the timeout or until work is posted.
    void WaitForWork(std::chrono::milliseconds timeout);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace platform
