#include "platform/LogViewerChannel.h"

#include "platform/StableHash.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex suffixLock;
std::string& Suffix() {
    static std::string suffix;
    return suffix;
}

std::string CurrentSuffix() {
    std::lock_guard<std::mutex> guard(suffixLock);
    return Suffix();
}

// Where the viewers' sockets are: every user may make files there, and none may remove or
// rename another's (the folder is sticky), so a socket file there that belongs to this user was
// bound by a process of this user.
constexpr char kSocketFolder[] = "/dev/shm/";
// Room for the name in sun_path after the folder, keeping the closing NUL.
constexpr size_t kMaxNameLength = sizeof(sockaddr_un::sun_path) - 1 - (sizeof kSocketFolder - 1);

// An over-long name keeps its start and ends in a hash of the whole, so distinct names stay
// distinct.
std::string FitName(const std::string& name) {
    if (name.size() <= kMaxNameLength) return name;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(StableHash(name)));
    return name.substr(0, kMaxNameLength - 17) + "#" + hex;
}

std::string UserPrefix() { return "jex.logviewer." + std::to_string(geteuid()) + "."; }

std::string SocketPath(const std::string& name) { return kSocketFolder + FitName(name); }

socklen_t MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// Whether the file at path is a socket this user bound. A socket of another user at one of our
// addresses would be a viewer of theirs: it would read this user's lines, or hold every send
// for the time-out by never reading.
bool IsOwnSocket(const std::string& path, struct stat& file) {
    return ::lstat(path.c_str(), &file) == 0 && S_ISSOCK(file.st_mode) && file.st_uid == geteuid();
}

// Removes an own socket file that no viewer holds any more (its viewer ended without removing
// it); a live viewer's file, and any file that is not this user's socket, stays.
bool RemoveStaleSocket(const std::string& path) {
    struct stat file {};
    if (!IsOwnSocket(path, file)) return false;
    int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un at{};
    socklen_t atLength = MakeAddress(path, at);
    const bool stale = ::connect(probe, reinterpret_cast<sockaddr*>(&at), atLength) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return stale && ::unlink(path.c_str()) == 0;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string LogViewerAddress() {
    return UserPrefix() + kLogViewerWindowClass + "." + kLogViewerWindowTitle + CurrentSuffix();
}

std::string LogViewerHandleAddress(uint32_t handle) {
    if (handle == 0) return {};
    return UserPrefix() + "hwnd." + std::to_string(handle) + CurrentSuffix();
}

void SetLogViewerAddressSuffix(const std::string& suffix) {
    std::lock_guard<std::mutex> guard(suffixLock);
    Suffix() = suffix;
}

bool SendToLogViewer(const std::string& address, const void* data, size_t length) {
    if (address.empty()) return false;
    const std::string path = SocketPath(address);
    struct stat file {};
    if (!IsOwnSocket(path, file)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un to{};
    socklen_t toLength = MakeAddress(path, to);
    auto deadline = Clock::now() + std::chrono::milliseconds(kLogViewerSendTimeoutMs);
    bool sent = false;
    for (;;) {
        // The wait is bounded by the time left, so a signal that interrupts the send does not
        // stretch the whole call beyond the time-out.
        int left = MillisecondsLeft(deadline);
        if (left == 0) left = 1;
        timeval timeout{left / 1000, (left % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), toLength);
        if (n >= 0) {
            sent = static_cast<size_t>(n) == length;
            break;
        }
        if (errno != EINTR || MillisecondsLeft(deadline) == 0) break;
    }
    ::close(fd);
    return sent;
}

LogViewerReceiver::LogViewerReceiver(const std::string& address) : address_(address) {
    if (address.empty()) {
        error_ = EINVAL;
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    const std::string path = SocketPath(address);
    sockaddr_un at{};
    socklen_t atLength = MakeAddress(path, at);
    auto bindSocket = [&] {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), atLength) == 0) return true;
        error_ = errno;
        return false;
    };
    if (!bindSocket() && !(error_ == EADDRINUSE && RemoveStaleSocket(path) && bindSocket())) {
        // In use by a live viewer of this user, or taken by a file that is none (another
        // user's, or no socket at all), which only its owner can remove.
        struct stat file {};
        if (error_ == EADDRINUSE && !IsOwnSocket(path, file)) error_ = EEXIST;
        ::close(fd);
        return;
    }
    struct stat file {};
    int on = 1;
    // Only this user's processes may send (the records' credentials are checked as well).
    errno = 0;
    if (::chmod(path.c_str(), 0600) != 0 || !IsOwnSocket(path, file) ||
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error_ = errno != 0 ? errno : EACCES; // EACCES: the file was swapped for another's
        ::unlink(path.c_str());
        ::close(fd);
        return;
    }
    error_ = 0;
    path_ = path;
    inode_ = file.st_ino;
    fd_ = fd;
}

LogViewerReceiver::~LogViewerReceiver() {
    if (fd_ < 0) return;
    ::close(fd_);
    // The file goes with the viewer, unless a later viewer's has already taken its place.
    struct stat file {};
    if (IsOwnSocket(path_, file) && file.st_ino == inode_) ::unlink(path_.c_str());
}

bool LogViewerReceiver::Receive(std::vector<unsigned char>& record, int timeoutMs, size_t maxLength) {
    if (fd_ < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    record.resize(maxLength);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int wait = timeoutMs < 0 ? -1 : MillisecondsLeft(deadline);
        int ready = ::poll(&p, 1, wait);
        if (ready <= 0) return false;

        iovec io{record.data(), record.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        bool sameUser = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                sameUser = credentials.uid == geteuid();
            }
        }
        if (!sameUser) {
            if (timeoutMs >= 0 && MillisecondsLeft(deadline) == 0) return false;
            continue;
        }
        record.resize(static_cast<size_t>(n));
        return true;
    }
}

} // namespace platform
