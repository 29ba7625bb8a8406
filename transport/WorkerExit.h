#pragma once
// The socket workers' exit handshake. JexThread::Stop waits only a bounded time, but a socket
// may free its members only once its Execute has returned for certain. Execute holds a
// WorkerExit::Token for its whole run; the token lives apart from the socket, so a worker may
// end by freeing its own object, and copies of a WorkerExit can be waited on after the socket
// is gone.
#include "common/JexThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unistd.h>

class WorkerExit {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        uint32_t threadId = 0;
        bool finished = false;
    };

public:
    class Token {
    public:
        explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {
            std::lock_guard<std::mutex> guard(state_->mutex);
            state_->threadId = CurrentThreadId();
        }
        ~Token() {
            std::lock_guard<std::mutex> guard(state_->mutex);
            state_->finished = true;
            state_->done.notify_all();
        }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

    private:
        std::shared_ptr<State> state_;
    };

    // Taken by Execute as its first act.
    Token Enter() const { return Token(state_); }

    // Waits until the worker's Execute has returned. The caller has started the thread, so
    // Execute runs or has run; a thread that could not be made (id 0) is not waited for, nor
    // is the calling thread itself.
    void Wait(const JexThread& thread) const {
        if (thread.GetThreadId() == 0 || IsCurrentThread(thread)) return;
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->done.wait(lock, [this] { return state_->finished; });
    }

    // Waits for a worker known to have entered Execute, unless that is the calling thread.
    void WaitEntered() const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (state_->threadId == CurrentThreadId()) return;
        state_->done.wait(lock, [this] { return state_->finished; });
    }

    bool Finished() const {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->finished;
    }

    static uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

    static bool IsCurrentThread(const JexThread& thread) {
        return thread.GetThreadId() != 0 && CurrentThreadId() == thread.GetThreadId();
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
