/*
 * Carries out the steps the socket threads share: finishing, pausing, warning once per run of
 * failures, and opening and accepting on a listening socket; FailuresOver clears the run so the
 * next failure warns again.
 */
#include "transport/SocketThread.h"

#include "platform/SystemErrorText.h"

#include <chrono>
#include <exception>

void SocketThread::Finish() {
    // Execute is told to end before exit_ waits for it to return.
    Stop();
    exit_.Wait(*this);
}

void SocketThread::Pause(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Each wake is looked at: Close or a stop ends the pause, anything else does not.
    while (!Terminated() && opened_) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of spinning on a zero wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        wake_.Wait(static_cast<uint32_t>(left));
    }
}

void SocketThread::LogFailureOnce(const std::string& line) {
    // exchange lets only the first failure of a run log, even when threads race.
    if (!failureLogged_.exchange(true)) LogEvent.Invoke(line);
}

void SocketThread::LogException(const std::string& next) {
    std::string what;
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        what = "unknown error";
    }
    LogFailureOnce("Warning! Socket on port " + std::to_string(Port()) + " failed (" + what + "); " + next + ".");
}

platform::TcpSocket SocketThread::OpenListeningSocket() {
    platform::TcpSocket socket = platform::TcpSocket::Create();
    if (!socket.IsValid()) {
        LogFailureOnce("Warning! Listening socket could not be created; trying again.");
        return socket;
    }
    socket.SetReuseAddress();
    socket.SetBufferSizes(platform::TcpSocket::kBufferSize);
    int error = 0;
    // Bind and Listen share error; a failed Bind skips Listen, so the text is of the step that
    // failed.
    if (!socket.Bind(Port(), 0, &error) || !socket.Listen(&error)) {
        LogFailureOnce("Warning! Port " + std::to_string(Port()) + " could not be listened on (" +
                       platform::SystemErrorText(error) + "); trying again.");
        return platform::TcpSocket();
    }
    // Only a socket that listens ends the run of failures.
    FailuresOver();
    return socket;
}

platform::TcpSocket SocketThread::AcceptOn(platform::TcpSocket& listening) {
    bool failed = false;
    int error = 0;
    platform::TcpSocket client = listening.Accept(platform::TcpSocket::kNoTimeLimit, &failed, &error);
    // An invalid client without failed means the listening socket was shut down, so no warning is
    // given.
    if (!client.IsValid() && failed) {
        // The connection waits, unserved, until a descriptor is free again: say so.
        LogFailureOnce("Warning! A connection on port " + std::to_string(listening.LocalPort()) +
                       " could not be accepted (" + platform::SystemErrorText(error) + "); trying again.");
        // 10 ms allows about 100 failed accepts a second while descriptors stay short.
        Pause(10);
    }
    return client;
}
