#pragma once
// The running program's own file and version, standing in for the module file name and the
// version resource of the executable.
#include <string>

namespace platform {

// Full path of the running program (from /proc/self/exe), or the test override when one is
// set. Empty when the kernel does not tell.
std::string GetProgramFile();

// The program's version as four decimal numbers joined by '.', set by the build.
std::string GetProgramVersion();

// Test hooks: make GetProgramFile return the given path (so a test chooses the program
// folder), and go back to the real program file.
void SetProgramFileOverride(const std::string& path);
void ClearProgramFileOverride();

} // namespace platform
