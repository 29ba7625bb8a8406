/*
 * Turns an error number into the system's description, or a numbered fallback.
 */
#include "platform/SystemErrorText.h"

#include <cstring>

namespace platform {

std::string SystemErrorText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text ? std::string(text) : "error " + std::to_string(error);
}

} // namespace platform
