#pragma once
// The pauses of an in-process PLC device's cycle (10 s after a failed open, 50 ms before the
// reads), which must not hold up Stop, Restart or destruction: they end the pause early.
#include <condition_variable>
#include <mutex>

class PlcCycleSleeper {
public:
    virtual ~PlcCycleSleeper() = default;
    // Pauses the calling thread for ms, or less when woken.
    virtual void Sleep(int ms) = 0;
    // Ends the pause in progress, if any.
    virtual void Interrupt() = 0;
    // Ends the pause in progress and makes every later one return at once.
    virtual void Close() = 0;
};

// Pauses in real time.
class PlcSteadySleeper final : public PlcCycleSleeper {
public:
    void Sleep(int ms) override;
    void Interrupt() override;
    void Close() override;

private:
    std::mutex lock_;
    std::condition_variable woken_;
    unsigned interrupts_ = 0;
    bool closed_ = false;
};
