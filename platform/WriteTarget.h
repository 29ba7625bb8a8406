#pragma once
// Where a write of a file lands: a file that is a symbolic link is written through the link, so
// that a settings file shared by a link stays shared.
#include <string>

namespace platform {

// The resolved target of a symbolic link; the path itself for anything else, and for a link
// whose target cannot be resolved (dangling, a loop).
std::string WriteTarget(const std::string& path);

} // namespace platform
