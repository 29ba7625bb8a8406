#pragma once
// SIGTERM, SIGINT and SIGHUP end the program through its Exit command. They are blocked in every
// thread (platform::BlockExitSignals, first thing in main) and read from a signalfd that the GUI loop
// watches; the command then runs on the GUI thread like a menu click.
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

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onSignal_;
};
