#pragma once
// The warning of a configuration file that could not be written. The writes replace a file only
// once its new content is whole, so the old file stays as it was; the warning says so in the log,
// and the editing commands show it in a box as well.
#include <string>

namespace config {

// "Warning! Could not write " + path + " (" + why + ")."; the path as ShownPath gives it, why the
// system's text for the error number, or "not written" for 0.
std::string CouldNotWriteText(const std::string& path, int error);

// Logs that text under "IOServerLog" at level 3 and returns it.
std::string ReportWriteFailure(const std::string& path, int error);

} // namespace config
