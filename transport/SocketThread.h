#pragma once
// What the listening socket and the single socket share: a thread that sleeps until something
// wakes it (Open, Close, a stop, all through the wake event), the port setting, the pause
// before the next try after a failure, which a wake ends early, the making of a listening
// socket, and the warning that is logged once per run of failures, so that an owner hears of a
// port or a peer that keeps failing without a line every half second.
//
// The derived socket starts the thread (JexThread::Start) at the end of its constructor, and
// calls Finish() in its destructor after its own Close: Finish stops the thread and waits until
// Execute has returned.
#include "common/JexEvent.h"
#include "common/JexThread.h"
#include "platform/TcpSocket.h"
#include "transport/JexCppEvent.h"
#include "transport/WorkerExit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class SocketThread : public JexThread {
public:
    // Warnings of the socket's thread: a socket that cannot be had, a port that cannot be
    // listened on, a peer that cannot be reached, an unexpected error.
    JexSocketLogEvent LogEvent;

    // Ignored while opened; the low 16 bits are the port (0: one the system chooses).
    void SetPort(int port) {
        if (!opened_) port_ = port;
    }

protected:
    void Finish();
    // Wakes the thread from its wait or pause; a derived socket also shuts its socket down
    // (StopWaitingOn), since the thread may wait on that in a poll.
    void WakeForStop() override { wake_.Set(); }
    void StopWaitingOn(const std::shared_ptr<platform::TcpSocket>& socket) {
        if (socket) socket->Shutdown();
        wake_.Set();
    }
    uint16_t Port() const { return static_cast<uint16_t>(port_ & 0xFFFF); }

    // Waits until the time has passed, or until Close or a stop wakes the thread.
    void Pause(int milliseconds);
    // Logs the line unless this run of failures has been logged already. Any thread.
    void LogFailureOnce(const std::string& line);
    // A step succeeded: the run of failures, if any, is over.
    void FailuresOver() { failureLogged_ = false; }
    // Logs the exception being handled (called inside a catch block), once per run of failures,
    // as a failure of the socket on its port that what comes next deals with.
    void LogException(const std::string& next);

    // A socket listening on the port, with the options of listening sockets; an invalid one,
    // after a warning once per run of failures, when none can be had.
    platform::TcpSocket OpenListeningSocket();
    // Waits for a connection until one comes or the listening socket is shut down; invalid when
    // none came. A failed accept (out of descriptors and the like) is logged once per run of
    // failures and pauses a little, so that the thread does not spin.
    platform::TcpSocket AcceptOn(platform::TcpSocket& listening);

    JexEvent wake_;
    std::atomic<bool> opened_{false};
    std::atomic<int> port_{5000};
    WorkerExit exit_;

private:
    std::atomic<bool> failureLogged_{false};
};
