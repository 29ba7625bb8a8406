#pragma once
// What the threads of the listening socket and of the single socket share for their failures:
// the pause before the next try, which the socket's wake event ends early (Open, Close, a
// stop), and the warning that is logged once per run of failures, so that an owner hears of a
// port or a peer that keeps failing without a line every half second.
#include "common/JexEvent.h"
#include "transport/JexCppEvent.h"

#include <atomic>
#include <chrono>
#include <string>

class SocketRetry {
public:
    // Both belong to the socket and outlive this object.
    SocketRetry(JexEvent& wake, JexSocketLogEvent& log) : wake_(wake), log_(log) {}

    // Waits until the time has passed, or until ended() is true, which is asked at the start
    // and after every wake of the socket.
    template <class Ended> void Pause(int milliseconds, Ended ended) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!ended()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return;
            wake_.Wait(static_cast<uint32_t>(left));
        }
    }

    // Logs the line unless this run of failures has been logged already. Any thread.
    void LogFailureOnce(const std::string& line) {
        if (!failureLogged_.exchange(true)) log_.Invoke(line);
    }
    // A step succeeded: the run of failures, if any, is over.
    void Succeeded() { failureLogged_ = false; }

    // The text of the exception being handled; called inside a catch block.
    static std::string CurrentExceptionText();

private:
    JexEvent& wake_;
    JexSocketLogEvent& log_;
    std::atomic<bool> failureLogged_{false};
};
