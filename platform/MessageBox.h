#pragma once
// Message boxes. The system reports configuration and bus errors in boxes with fixed texts
// and captions. Who shows them is replaceable: the application installs a GUI box that never
// blocks a worker thread, a headless program prints them, tests record them.
#include <functional>
#include <string>

namespace platform {

// Button and icon flags as the system passes them; only their values travel.
enum MessageBoxFlags : unsigned {
    MbOk = 0x0,
    MbOkCancel = 0x1,
    MbYesNo = 0x4,
    MbIconError = 0x10,
    MbIconQuestion = 0x20,
    MbIconWarning = 0x30,
    MbIconInformation = 0x40,
};

// Results as the system tests them.
enum MessageBoxResult : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;

// Shows one box through the installed handler and returns its result. With no handler
// installed the box goes to standard error and the result is IdOk.
int MessageBox(const std::string& text, const std::string& caption, unsigned flags = MbOk);

// Installs a handler (an empty one restores the default) and returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
