#include "platform/ThreadId.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

// 0 until the thread first asks. A forked child's only thread is a copy of the one that forked,
// cache included: the fork handler clears it there.
thread_local pid_t cachedThreadId = 0;

void ForgetThreadIdInChild() { cachedThreadId = 0; }

} // namespace

pid_t CurrentThreadId() {
    if (cachedThreadId == 0) {
        // Registered before the first id is cached, so no cache outlives a fork uncleared.
        [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
        cachedThreadId = gettid();
    }
    return cachedThreadId;
}

} // namespace platform
