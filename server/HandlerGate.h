#pragma once
// The way into an object for callbacks that arrive on other threads (bus handlers, timers).
// Each callback holds a pass while it runs; Close turns every later callback away and waits
// until those holding a pass have returned, so the owner can then release what they use.
// Close must not be called by a callback holding a pass (it would wait for itself).
#include <condition_variable>
#include <mutex>

namespace ostrel {

class HandlerGate {
public:
    class Pass {
    public:
        explicit Pass(HandlerGate& gate) : gate_(gate.Enter() ? &gate : nullptr) {}
        ~Pass() {
            if (gate_) gate_->Leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        // False when the gate was closed: the callback must return at once.
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        HandlerGate* gate_;
    };

    void Close() {
        std::unique_lock<std::mutex> guard(mutex_);
        closed_ = true;
        left_.wait(guard, [this] { return inside_ == 0; });
    }

private:
    bool Enter() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) return false;
        ++inside_;
        return true;
    }
    void Leave() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (--inside_ == 0) left_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable left_;
    int inside_ = 0;
    bool closed_ = false;
};

} // namespace ostrel
