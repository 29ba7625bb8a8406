#include "common/JexThread.h"

#include "platform/Tick.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

struct JexThread::Shared {
    std::atomic<bool> terminated{false};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool idKnown = false;
    uint32_t id = 0;
    enum class Gate { Closed, Run, Skip } gate = Gate::Closed;
};

JexThread::JexThread() : shared_(std::make_shared<Shared>()) {
    try {
        thread_ = std::thread(&JexThread::ThreadProc, shared_, this);
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->changed.wait(lock, [this] { return shared_->idKnown; });
        threadId_ = shared_->id;
    } catch (...) {
        // No thread: nothing will ever run, so Stop has nothing to wait for.
        shared_->finished = true;
    }
}

JexThread::~JexThread() {
    // The derived part is gone: a thread that never started must not run Execute now.
    Release(false);
    Shutdown();
}

void JexThread::Shutdown() {
    if (!thread_.joinable()) {
        Stop();
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Nobody can wait for the calling thread itself; the routine touches only the shared
        // part after Execute.
        shared_->terminated = true;
        shared_->finished = true;
        thread_.detach();
        return;
    }
    Stop();
    try {
        thread_.join();
    } catch (...) {
    }
}

void JexThread::ThreadProc(std::shared_ptr<Shared> shared, JexThread* self) {
    bool run;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->id = static_cast<uint32_t>(gettid());
        shared->idKnown = true;
        shared->changed.notify_all();
        shared->changed.wait(lock, [&shared] { return shared->gate != Shared::Gate::Closed; });
        run = shared->gate == Shared::Gate::Run;
    }
    if (run) {
        try {
            self->Execute();
        } catch (...) {
        }
    }
    // `self` may be gone from here on (an Execute may end by destroying its own object).
    shared->terminated = true;
    shared->finished = true;
}

void JexThread::Release(bool runExecute) {
    std::lock_guard<JexCriticalSection> guard(startLock_);
    if (!suspended_) return;
    suspended_ = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->gate = runExecute ? Shared::Gate::Run : Shared::Gate::Skip;
    }
    shared_->changed.notify_all();
}

void JexThread::Start() { Release(true); }

void JexThread::Stop() {
    Start();
    uint32_t start = platform::GetTickCount();
    shared_->terminated = true;
    try {
        WakeForStop();
    } catch (...) {
    }
    // Spin on the tick count, so a worker that returns at once costs no sleep.
    while (!shared_->finished) {
        uint32_t tick = platform::GetTickCount();
        if (tick < start) {
            start = 0; // the counter wrapped
            continue;
        }
        if (tick - start >= 100) break;
        std::this_thread::yield();
    }
    for (int round = 0; round < 2000 && !shared_->finished; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shared_->finished = true;
}

bool JexThread::Terminated() const { return shared_->terminated; }

bool JexThread::Finished() const { return shared_->finished; }
