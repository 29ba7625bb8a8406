#pragma once
// The signals that end a program in an orderly way: SIGTERM, SIGINT, and SIGHUP (the terminal or
// session it was started from went away: its device programs must not outlive it) unless the
// program was started with SIGHUP ignored (nohup). A program that ends
// through its own code blocks them first thing in main, before any thread exists, so every
// thread inherits the mask and only the program's own wait (sigtimedwait, a signalfd) takes them.
#include <csignal>

namespace platform {

// Blocks SIGTERM, SIGINT and (unless ignored) SIGHUP for the calling thread and every thread it starts later; returns
// the set.
sigset_t BlockExitSignals();

} // namespace platform
