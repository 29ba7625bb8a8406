/*
 * Keeps the process-wide current loop in one atomic pointer and, while it is null, hands out an
 * inert loop that drops posted work and whose timers only store their settings. A loop's
 * destructor clears the pointer only when it still holds that very loop, so destroying a loop that
 * was replaced or removed leaves the installed one in place.
 */
#include "platform/GuiLoop.h"

#include <atomic>

namespace platform {
namespace {

// Stands in while no loop is installed: keeps a timer's settings, runs nothing.
class InertTimer final : public GuiTimer {
public:
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool GetEnabled() const override { return enabled_; }
    void SetInterval(int milliseconds) override { interval_ = milliseconds; }
    int GetInterval() const override { return interval_; }
    void SetOnTimer(std::function<void()>) override {}

private:
    std::atomic<bool> enabled_{false};
    std::atomic<int> interval_{0};
};

class InertGuiLoop final : public GuiLoop {
public:
    void Post(std::function<void()>) override {}
    std::unique_ptr<GuiTimer> CreateTimer() override { return std::make_unique<InertTimer>(); }
    void ProcessMessages() override {}
    bool IsRunning() const override { return false; }
    std::thread::id GuiThreadId() const override { return {}; }
};

InertGuiLoop& Inert() {
    static InertGuiLoop* inert = new InertGuiLoop; // lives until the process ends
    return *inert;
}

std::atomic<GuiLoop*> current{nullptr};

} // namespace

GuiLoop::~GuiLoop() {
    GuiLoop* self = this;
    // On a mismatch compare_exchange_strong writes the installed pointer into self, a local copy,
    // so the failed case changes nothing.
    current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

GuiLoop& CurrentGuiLoop() {
    GuiLoop* loop = current.load(std::memory_order_acquire);
    return loop ? *loop : Inert();
}

GuiLoop* SetCurrentGuiLoop(GuiLoop* loop) { return current.exchange(loop, std::memory_order_acq_rel); }

} // namespace platform
