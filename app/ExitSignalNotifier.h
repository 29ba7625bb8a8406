#pragma once
// SIGTERM, SIGINT and SIGHUP end the program through its Exit command. They are blocked in every
// thread (platform::BlockExitSignals, first thing in main) and read from a signalfd that the GUI loop
// watches; the command then runs on the GUI thread like a menu click. When no signalfd can be
// made, the signals are unblocked in the calling thread again, so that they still end the program
// (by their default action, without its orderly end) instead of waiting unread for ever.
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

class ExitSignalNotifier {
public:
    // Calls onSignal on the GUI thread for every signal of the set that arrives.
    ExitSignalNotifier(const sigset_t& signalSet, std::function<void()> onSignal);
    ~ExitSignalNotifier();
    ExitSignalNotifier(const ExitSignalNotifier&) = delete;
    ExitSignalNotifier& operator=(const ExitSignalNotifier&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Why the signalfd could not be made (an errno); 0 while it is open.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onSignal_;
};
