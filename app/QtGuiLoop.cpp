#include "app/QtGuiLoop.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

QtGuiLoop::QtGuiLoop() : receiver_(std::make_unique<QObject>()) {
    dueTimer_ = new QTimer(receiver_.get());
    dueTimer_->setSingleShot(true);
    QObject::connect(dueTimer_, &QTimer::timeout, receiver_.get(), [this] { ServeAndRearm(); });
    scheduler_.SetWakeHandler([this] { Wake(); });
}

QtGuiLoop::~QtGuiLoop() {
    scheduler_.SetWakeHandler(nullptr);
    receiver_.reset(); // drops the serve calls still queued for it
}

void QtGuiLoop::Post(std::function<void()> work) { scheduler_.Post(std::move(work)); }

std::unique_ptr<platform::GuiTimer> QtGuiLoop::CreateTimer() { return scheduler_.CreateTimer(); }

void QtGuiLoop::ProcessMessages() {
    if (!IsGuiThread()) return;
    // Timers are served once per call: by a serve call Qt delivered, else here.
    const uint64_t served = serveCount_;
    QCoreApplication::processEvents();
    if (serveCount_ == served) scheduler_.ServeTimers();
}

bool QtGuiLoop::IsRunning() const { return scheduler_.IsRunning() && QCoreApplication::instance() != nullptr; }

std::thread::id QtGuiLoop::GuiThreadId() const { return scheduler_.GuiThreadId(); }

// Any thread: one queued serve call at a time reaches the GUI thread.
void QtGuiLoop::Wake() {
    if (servePending_.exchange(true)) return;
    QMetaObject::invokeMethod(receiver_.get(), [this] { ServeAndRearm(); }, Qt::QueuedConnection);
}

void QtGuiLoop::ServeAndRearm() {
    servePending_ = false;
    ++serveCount_;
    scheduler_.Serve();
    if (auto due = scheduler_.NextTimerDueIn())
        dueTimer_->start(static_cast<int>(std::max<long long>(due->count(), 1)));
    else
        dueTimer_->stop();
}
