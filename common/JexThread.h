#pragma once
// Base of every worker thread. The thread is made at construction but runs nothing until Start;
// then it runs Execute once. Stop asks Execute to return (Terminated) and waits a bounded time:
// about 100 ms of spinning on the tick count, then up to 2000 polls 1 ms apart; it never kills
// the thread.
//
// A derived class calls Stop() in its own destructor, before its members go: by the time the
// base destructor runs, the derived part (and with it Execute) no longer exists. The base
// destructor still copes: a thread never started is released without running Execute, and a
// worker that outlives Stop's bound is joined, so no worker ever runs on a freed object. When
// the object is destroyed on its own worker thread, the thread is detached instead.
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
    // True once Execute has returned, or once Stop has given up waiting.
    bool Finished() const;
    // The thread's id (the kernel's thread id); 0 when the thread could not be made.
    uint32_t GetThreadId() const { return threadId_; }

protected:
    virtual void Execute() = 0;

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
