#pragma once
// Base of every worker thread. The thread is made at construction but runs nothing until Start;
// then it runs Execute once. Stop asks Execute to return (Terminated) and waits a bounded time:
// about 100 ms of spinning on the tick count, then up to 2000 polls 1 ms apart; it never kills
// the thread. A worker that sleeps on something of its own (an event, a socket) overrides
// WakeForStop, so that Stop ends the sleep at once instead of waiting for it to run out (or
// has a stop of its own that wakes it, as the log writer's Finish does).
//
// A derived class calls Shutdown() in its own destructor, before its members go: Shutdown is
// Stop followed by waiting until Execute has really returned, so a worker that overran Stop's
// bound never runs on freed members. (By the time the base destructor runs, the derived part,
// and with it Execute, no longer exists.) The base destructor still copes with a derived class
// that did not: a thread never started is released without running Execute, and the worker is
// waited for before the base part goes. On the worker's own thread (an Execute that destroys its
// object) nothing waits: the thread is detached and touches nothing of the object afterwards.
#include "common/JexCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class JexThread {
public:
    JexThread();
    virtual ~JexThread();
    JexThread(const JexThread&) = delete;
    JexThread& operator=(const JexThread&) = delete;

    // Lets the thread run Execute; only the first call does anything.
    void Start();
    // Starts the thread if need be, sets Terminated and waits (bounded) for Execute to return;
    // afterwards Finished() is true, whether or not Execute has returned.
    void Stop();
    // The stop request that every Execute loop polls.
    bool Terminated() const;
    // Stop, then waits without limit until Execute has returned; on the worker's own thread it
    // only sets the flags and detaches the thread.
    void Shutdown();
    // True once Execute has returned, or once Stop has given up waiting.
    bool Finished() const;
    // The thread's id (the kernel's thread id); 0 when the thread could not be made.
    uint32_t GetThreadId() const { return threadId_; }

protected:
    virtual void Execute() = 0;
    // Called by Stop right after it has set Terminated, on the stopping thread: wakes the
    // worker from whatever it sleeps on. The base destructor's own Stop runs this empty version
    // (the derived part is gone by then), so an override may use the derived class's members.
    virtual void WakeForStop() {}

private:
    struct Shared;
    static void ThreadProc(std::shared_ptr<Shared> shared, JexThread* self);
    void Release(bool runExecute);

    uint32_t threadId_ = 0;
    // What the worker touches after Execute lives here, so it may outlive the object.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool suspended_ = true;
    JexCriticalSection startLock_;
};
