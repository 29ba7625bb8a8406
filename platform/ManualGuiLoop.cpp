/*
 * Forwards every GuiLoop call to its one GuiScheduler, which holds the posted work, timers,
 * running flag and GUI thread. RunUntil adds a polling loop on top: serve a round, check done,
 * stop at the deadline, otherwise wait up to a millisecond for work.
 */
#include "platform/ManualGuiLoop.h"

namespace platform {

ManualGuiLoop::ManualGuiLoop() = default;

ManualGuiLoop::~ManualGuiLoop() = default;

void ManualGuiLoop::Post(std::function<void()> work) { scheduler_.Post(std::move(work)); }

std::unique_ptr<GuiTimer> ManualGuiLoop::CreateTimer() { return scheduler_.CreateTimer(); }

void ManualGuiLoop::ProcessMessages() { scheduler_.Serve(); }

bool ManualGuiLoop::IsRunning() const { return scheduler_.IsRunning(); }

std::thread::id ManualGuiLoop::GuiThreadId() const { return scheduler_.GuiThreadId(); }

void ManualGuiLoop::SetRunning(bool running) { scheduler_.SetRunning(running); }

bool ManualGuiLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // A zero timeout still serves one round before the deadline check returns.
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        ProcessMessages();
        if (done && done()) return true;
        // Past the deadline a null done, as RunFor passes, gives false; otherwise done is asked
        // once more.
        if (std::chrono::steady_clock::now() >= end) return done ? done() : false;
        scheduler_.WaitForWork(std::chrono::milliseconds(1));
    }
}

void ManualGuiLoop::RunFor(std::chrono::milliseconds duration) { RunUntil(nullptr, duration); }

} // namespace platform
