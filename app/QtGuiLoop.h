#pragma once
// The GUI loop over Qt's event loop: posted work and the loop's timers are served on the thread
// that runs the QApplication. Timers count time with platform::GetTickCount as every GUI loop's
// do (a test that moves the tick count moves them); a Qt timer only wakes the GUI thread when the
// next one comes due.
#include "platform/GuiLoop.h"
#include "platform/GuiScheduler.h"

#include <atomic>
#include <cstdint>
#include <memory>

class QObject;
class QTimer;

class QtGuiLoop final : public platform::GuiLoop {
public:
    // Constructed on the GUI thread once the QApplication exists.
    QtGuiLoop();
    ~QtGuiLoop() override;

    void Post(std::function<void()> work) override;
    std::unique_ptr<platform::GuiTimer> CreateTimer() override;
    // Qt's pending events (posted work among them), then the timers that are due.
    void ProcessMessages() override;
    bool IsRunning() const override;
    std::thread::id GuiThreadId() const override;

private:
    void Wake();
    void ServeAndRearm();

    platform::GuiScheduler scheduler_;
    std::unique_ptr<QObject> receiver_; // lives on the GUI thread; queued serve calls go to it
    QTimer* dueTimer_ = nullptr;        // child of receiver_
    std::atomic<bool> servePending_{false};
    uint64_t serveCount_ = 0; // GUI thread only

};
