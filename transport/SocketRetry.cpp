/*
 * Turns the exception being handled into text, with a fixed text for any non-standard one.
 */
#include "transport/SocketRetry.h"

#include <exception>

std::string SocketRetry::CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}
