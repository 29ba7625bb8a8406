#pragma once
// The GUI loop: the thread that runs the application's message loop, work posted to it, and
// timers that fire on it. The application installs a backend over its toolkit; tests install
// a ManualGuiLoop that their main thread drives. With none installed, CurrentGuiLoop() is an
// inert loop: nothing runs, posted work is dropped and its timers never fire.
//
// Timer rules (the handlers of the GUI-thread timers rely on them):
//  - an interval of 0 or less never fires;
//  - enabling a timer, or changing the interval of an enabled one, arms a full interval;
//  - ticks that come due while the loop is busy are merged into one, never queued;
//  - a timer whose handler is running is not fired again by a nested ProcessMessages.
// Timer operations may be called from any thread; handlers run on the GUI thread only.
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class GuiTimer {
public:
    virtual ~GuiTimer() = default;
    GuiTimer() = default;
    GuiTimer(const GuiTimer&) = delete;
    GuiTimer& operator=(const GuiTimer&) = delete;

    virtual void SetEnabled(bool enabled) = 0;
    virtual bool GetEnabled() const = 0;
    virtual void SetInterval(int milliseconds) = 0;
    virtual int GetInterval() const = 0;
    virtual void SetOnTimer(std::function<void()> handler) = 0;
};
// Destroying a GuiTimer: no tick starts afterwards. Destroyed on another thread than the GUI
// thread, it first waits for a handler call in progress; destroyed on the GUI thread (from its
// own handler, say) it does not wait.

class GuiLoop {
public:
    // A loop that is still installed removes itself.
    virtual ~GuiLoop();
    GuiLoop() = default;
    GuiLoop(const GuiLoop&) = delete;
    GuiLoop& operator=(const GuiLoop&) = delete;

    // Queues work to run on the GUI thread, in posting order. Callable from any thread.
    virtual void Post(std::function<void()> work) = 0;
    // A new timer of this loop: disabled, interval 0, no handler.
    virtual std::unique_ptr<GuiTimer> CreateTimer() = 0;
    // On the GUI thread: runs the work posted so far and the timers that are due, then
    // returns. On any other thread it does nothing.
    virtual void ProcessMessages() = 0;
    // Whether the loop runs, i.e. posted work and timers will be served.
    virtual bool IsRunning() const = 0;
    virtual std::thread::id GuiThreadId() const = 0;

    bool IsGuiThread() const { return IsRunning() && std::this_thread::get_id() == GuiThreadId(); }
};

// The process-wide current loop; never null (the inert loop when none is installed). Install
// a loop before other threads use it, and remove it only after they stopped using it.
GuiLoop& CurrentGuiLoop();
// Installs a loop (null removes it) and returns the previously installed one, or null.
GuiLoop* SetCurrentGuiLoop(GuiLoop* loop);

// Installs a loop for a scope and restores the previous one afterwards.
class GuiLoopScope {
public:
    explicit GuiLoopScope(GuiLoop& loop) : previous_(SetCurrentGuiLoop(&loop)) {}
    ~GuiLoopScope() { SetCurrentGuiLoop(previous_); }
    GuiLoopScope(const GuiLoopScope&) = delete;
    GuiLoopScope& operator=(const GuiLoopScope&) = delete;

private:
    GuiLoop* previous_;
};

// Shorthands for the current loop.
inline void ProcessMessages() { CurrentGuiLoop().ProcessMessages(); }
inline bool GuiLoopRunning() { return CurrentGuiLoop().IsRunning(); }
inline bool IsGuiThread() { return CurrentGuiLoop().IsGuiThread(); }

} // namespace platform
