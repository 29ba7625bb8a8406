/*
 * Builds the warning text for a configuration file that could not be written, and logs it.
 */
#include "config/WriteFailure.h"

#include "config/ConfigFolder.h"
#include "platform/SystemErrorText.h"
#include "transport/MmfJexDebugCenterLogger.h"

namespace config {

std::string CouldNotWriteText(const std::string& path, int error) {
    // An error number of 0 has no system text, so "not written" is given as the reason instead.
    const std::string why = error != 0 ? platform::SystemErrorText(error) : "not written";
    return "Warning! Could not write " + ShownPath(path) + " (" + why + ").";
}

std::string ReportWriteFailure(const std::string& path, int error) {
    const std::string text = CouldNotWriteText(path, error);
    DebugCenterLog("IOServerLog", text, 3);
    return text;
}

} // namespace config
