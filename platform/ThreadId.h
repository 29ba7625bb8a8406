#pragma once
// The calling thread's kernel id (what gettid returns), asked of the kernel once per thread:
// locks that note their holder on every lock and unlock must not pay a system call each time.
#include <sys/types.h>

namespace platform {

// A child forked without exec gets its own id, not the one of the parent's thread that forked.
pid_t CurrentThreadId();

} // namespace platform
