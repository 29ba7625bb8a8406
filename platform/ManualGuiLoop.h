#pragma once
// A GUI loop driven by hand: the thread that constructs it is its GUI thread, and that thread
// serves posted work and timers whenever it calls ProcessMessages, RunUntil or RunFor. Timers
// count time with platform::GetTickCount, so a test that moves the tick count moves them.
#include "platform/GuiLoop.h"
#include "platform/GuiScheduler.h"

#include <chrono>
#include <memory>

namespace platform {

class ManualGuiLoop final : public GuiLoop {
public:
    ManualGuiLoop();
    ~ManualGuiLoop() override;

    void Post(std::function<void()> work) override;
    std::unique_ptr<GuiTimer> CreateTimer() override;
    void ProcessMessages() override;
    bool IsRunning() const override;
    std::thread::id GuiThreadId() const override;

    // A loop that does not run serves nothing (as before the application's loop starts).
    void SetRunning(bool running);

    // Serves the loop until done() is true (checked after each round) or the timeout passes,
    // sleeping about a millisecond between rounds unless work is posted. Returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Serves the loop for the given time.
    void RunFor(std::chrono::milliseconds duration);

private:
    GuiScheduler scheduler_;
};

} // namespace platform
