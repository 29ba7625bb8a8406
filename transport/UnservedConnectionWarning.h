#pragma once
// The warning for a connection that was accepted but got no thread to serve it, so it is closed
// at once. The listening sockets and the buffered server socket each find this case and give
// the same words for it.
#include <string>

inline std::string UnservedConnectionWarning(int port) {
    return "Warning! A connection on port " + std::to_string(port) +
           " could not be served (no thread could be made for it); it is closed.";
}
