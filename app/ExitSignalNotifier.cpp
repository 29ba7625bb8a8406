/*
 * Delivers the signals of a set as a callback on the Qt event loop, by reading them from a
 * non-blocking signalfd that a QSocketNotifier watches.
 */
#include "app/ExitSignalNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

ExitSignalNotifier::ExitSignalNotifier(const sigset_t& signalSet, std::function<void()> onSignal)
    : fd_(signalfd(-1, &signalSet, SFD_NONBLOCK | SFD_CLOEXEC)), onSignal_(std::move(onSignal)) {
    if (fd_ < 0) {
        error_ = errno;
        pthread_sigmask(SIG_UNBLOCK, &signalSet, nullptr);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        signalfd_siginfo info;
        bool arrived = false;
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) arrived = true;
        if (arrived && onSignal_) onSignal_();
    });
}

ExitSignalNotifier::~ExitSignalNotifier() {
    // The notifier is destroyed before the descriptor is closed, so it never watches a closed one.
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
}
