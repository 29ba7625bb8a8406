#pragma once
// The road from a logging program to the external log viewer.
//
// The viewer is found by the class and title of its main window and receives one record per
// message, with a 500 ms time-out. Here a viewer is a Unix datagram socket bound to a file in
// /dev/shm named after an address made of the user id, the window class and the title; a record
// is one datagram. Nothing bound at the address means no viewer: the record is dropped at once.
// A socket there that another user bound is no viewer of ours either: records never go to it.
// A viewer that stops reading fills its queue, and a send then gives up after 500 ms.
//
// A viewer can also publish a 32-bit "window handle" for senders to use; here that handle is a
// number the receiver chooses and turns into an address of its own (LogViewerHandleAddress).
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The window class and title the log viewer's main window carries.
inline constexpr const char* kLogViewerWindowClass = "TDebugCenterMainForm";
inline constexpr const char* kLogViewerWindowTitle = "Jex Systems Debug Center";

// How long a send waits for a viewer that does not take the record.
inline constexpr int kLogViewerSendTimeoutMs = 500;

// The viewer's address for this user (the name of its socket file).
std::string LogViewerAddress();
// The address behind a published window handle; handle 0 names no viewer (empty text).
std::string LogViewerHandleAddress(uint32_t handle);

// Test hook: a suffix appended to every address, so that a test run never reaches the viewer of
// the real user or of another run. An empty suffix restores the real addresses.
void SetLogViewerAddressSuffix(const std::string& suffix);

// Sends one record to the viewer bound at address. Returns whether it was delivered into the
// viewer's queue; no viewer, a full queue for 500 ms or any failure drops the record.
bool SendToLogViewer(const std::string& address, const void* data, size_t length);

// The viewer's end: binds an address and receives records. Only records sent by processes of
// the same user are accepted: a viewer serves its own user's programs, never another user's.
class LogViewerReceiver {
public:
    // Binds address, taking over a socket file a viewer of this user left behind; fails
    // (IsOpen() false) when another receiver holds it, or when another user's file is there.
    explicit LogViewerReceiver(const std::string& address);
    ~LogViewerReceiver();
    LogViewerReceiver(const LogViewerReceiver&) = delete;
    LogViewerReceiver& operator=(const LogViewerReceiver&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Why it is not open (an errno): EADDRINUSE when another receiver of this user holds the
    // address, EEXIST when a file that is none is in its place (another user's, or no socket);
    // 0 while open.
    int Error() const { return error_; }
    const std::string& Address() const { return address_; }
    // The socket, for an event loop to watch for records (-1 when not open).
    int Descriptor() const { return fd_; }

    // Waits up to timeoutMs (-1: without limit) for one record. Returns false on time-out, on an
    // interrupting signal or when the receiver is not open. A datagram larger than the largest
    // record is cut to maxLength bytes.
    bool Receive(std::vector<unsigned char>& record, int timeoutMs, size_t maxLength = 65536);

private:
    int fd_ = -1;
    int error_ = 0;
    std::string address_;
    std::string path_; // the socket file, removed with the viewer
    ino_t inode_ = 0;
};

} // namespace platform
