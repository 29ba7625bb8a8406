#pragma once
// Standard streams that can neither end nor corrupt a program. Started with descriptor 0, 1 or 2
// closed (by a launcher, or `>&-`), the program's first files and kernel objects would take those
// numbers, and a line to standard error would overwrite one of them; each closed one is opened on
// /dev/null instead, which the programs it starts inherit. A write to a pipe whose reader went (a
// standard error read by a program that ended) fails with EPIPE instead of ending the program.
namespace platform {

// First thing in main, before anything is opened.
void GuardStandardStreams();

// Whether standard output was closed when the program started (asked before
// GuardStandardStreams, which opens it on /dev/null): for a program whose output is its work.
bool StandardOutputMissing();

// Whether nobody can read standard output any more (a pipe whose reader went, a terminal that
// hung up), seen without writing to it; never for a file.
bool StandardOutputClosed();

} // namespace platform
