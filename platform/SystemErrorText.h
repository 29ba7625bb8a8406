#pragma once
// The system's text for an error number, for warnings that say why something failed.
#include <string>

namespace platform {

// In English whatever the locale, e.g. "Address already in use"; "error <n>" for a number the
// system does not know.
std::string SystemErrorText(int error);

} // namespace platform
