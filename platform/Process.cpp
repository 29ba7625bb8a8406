#include "platform/Process.h"

#include "platform/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr size_t kMaxNameLength = 260;
constexpr auto kGoneWait = std::chrono::milliseconds(3000); // after SIGKILL

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The children started here, so that only they are reaped. A child's wait status is kept while
// a SpawnedProcess still watches it, so that its watcher learns how it ended even when another
// call reaped it first.
struct Child {
    bool watched = true;
    bool ended = false;
    int status = -1;
};
std::mutex childrenLock;
std::map<pid_t, Child>& Children() {
    static std::map<pid_t, Child> children;
    return children;
}

// Reaps the child when it has ended; forgets it once nobody watches it. Under childrenLock.
void ReapLocked(std::map<pid_t, Child>::iterator it) {
    Child& child = it->second;
    if (!child.ended) {
        int status = 0;
        const pid_t r = waitpid(it->first, &status, WNOHANG);
        if (r == it->first) {
            child.ended = true;
            child.status = status;
        } else if (r < 0 && errno == ECHILD) {
            child.ended = true; // reaped by someone else: the status is lost
        }
    }
    if (child.ended && !child.watched) Children().erase(it);
}

bool IsOwnChild(pid_t pid) {
    std::lock_guard<std::mutex> guard(childrenLock);
    return Children().count(pid) != 0;
}

void ReapChild(pid_t pid) {
    std::lock_guard<std::mutex> guard(childrenLock);
    const auto it = Children().find(pid);
    if (it != Children().end()) ReapLocked(it);
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// The program file of a process, without the kernel's mark of a replaced file; empty when it
// cannot be read.
std::string ProcessProgramFile(const std::string& pidText) {
    char buffer[4096];
    const std::string link = "/proc/" + pidText + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    std::string path(buffer, static_cast<size_t>(n));
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string CanonicalFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, error);
    if (error) return {};
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool IsGone(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// Waits until every pidfd reports its process gone, or the time is up; true when all went.
bool WaitUntilGone(const std::vector<int>& pidfds, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int fd : pidfds) {
        pollfd entry{fd, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int r = poll(&entry, 1, static_cast<int>(left.count()));
            if (r > 0 || (r < 0 && errno != EINTR)) break;
            if (r == 0) return false;
        }
    }
    return true;
}

// Polls until done() is true or the time is up; true when it is.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The processes were sent SIGTERM: those still there after the grace are killed.
void KillAfterGrace(const std::vector<int>& pidfds) {
    if (WaitUntilGone(pidfds, std::chrono::milliseconds(kTerminateGraceMs))) return;
    for (int fd : pidfds)
        if (!IsGone(fd)) PidfdSendSignal(fd, SIGKILL);
    WaitUntilGone(pidfds, kGoneWait);
}

// The hidden name a copy is made under, beside its target and within the file system's name
// limit: a long program name is cut, and its hash keeps the copies of two such names apart.
std::string CopyName(const std::string& fileName) {
    const std::string suffix = ".copy" + std::to_string(getpid());
    if (1 + fileName.size() + suffix.size() <= NAME_MAX) return "." + fileName + suffix;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(fileName));
    return "." + fileName.substr(0, NAME_MAX - 1 - 1 - 16 - suffix.size()) + "." + hash + suffix;
}

// Copies source's bytes into a new file at target; 0, or the errno of the step that failed (a
// full disk reads ENOSPC here, where the library's copy says only "input/output error").
int CopyFileBytes(const char* source, const char* target) {
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put > 0) done += put;
            else if (put == 0) error = EIO; // no progress: never loop on it
            else if (errno != EINTR) error = errno;
        }
        if (error != 0) break;
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    return error;
}

} // namespace

SpawnedProcess::~SpawnedProcess() { Release(); }

SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), error_(other.error_), ended_(other.ended_), status_(other.status_) {
    other.pid_ = -1;
    other.pidfd_ = -1;
}

SpawnedProcess& SpawnedProcess::operator=(SpawnedProcess&& other) noexcept {
    if (this != &other) {
        Release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        error_ = other.error_;
        ended_ = other.ended_;
        status_ = other.status_;
        other.pid_ = -1;
        other.pidfd_ = -1;
    }
    return *this;
}

SpawnedProcess SpawnedProcess::Failed(int error) {
    SpawnedProcess process;
    process.error_ = error;
    return process;
}

// Nobody watches the child any more: it is forgotten once reaped.
void SpawnedProcess::Release() {
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    if (pid_ <= 0) return;
    std::lock_guard<std::mutex> guard(childrenLock);
    const auto it = Children().find(pid_);
    if (it != Children().end()) {
        it->second.watched = false;
        ReapLocked(it);
    }
    pid_ = -1;
}

bool SpawnedProcess::HasEnded() {
    if (pid_ <= 0 || ended_) return ended_;
    {
        std::lock_guard<std::mutex> guard(childrenLock);
        const auto it = Children().find(pid_);
        if (it != Children().end()) {
            ReapLocked(it);
            ended_ = it->second.ended;
            status_ = it->second.status;
            return ended_;
        }
    }
    // Not a child of ours any more (cannot happen while watched): ask the pidfd.
    pollfd entry{pidfd_, POLLIN, 0};
    ended_ = pidfd_ < 0 || poll(&entry, 1, 0) == 1;
    return ended_;
}

void SpawnedProcess::End() {
    if (pid_ <= 0 || HasEnded()) return;
    // Started when no descriptor was left for its pidfd: one is made now, while the child is
    // still unreaped under the lock (so that its pid names it); without one it is ended by pid.
    if (pidfd_ < 0) {
        std::lock_guard<std::mutex> guard(childrenLock);
        const auto it = Children().find(pid_);
        if (it != Children().end() && !it->second.ended) pidfd_ = PidfdOpen(pid_);
    }
    if (pidfd_ < 0) {
        EndByPid();
    } else if (PidfdSendSignal(pidfd_, SIGTERM) == 0) {
        KillAfterGrace({pidfd_});
    }
    HasEnded();
}

bool SpawnedProcess::SignalUnreaped(int signal) {
    std::lock_guard<std::mutex> guard(childrenLock);
    const auto it = Children().find(pid_);
    if (it == Children().end()) return false;
    ReapLocked(it);
    return !it->second.ended && kill(pid_, signal) == 0;
}

void SpawnedProcess::EndByPid() {
    const auto gone = [this](std::chrono::milliseconds limit) {
        return WaitUntil([this] { return HasEnded(); }, limit);
    };
    if (!SignalUnreaped(SIGTERM) || gone(std::chrono::milliseconds(kTerminateGraceMs))) return;
    if (SignalUnreaped(SIGKILL)) gone(kGoneWait);
}

SpawnedProcess SpawnProcess(const std::string& path, const std::vector<std::string>& args,
                            const std::string& workingFolder) {
    std::vector<std::string> strings;
    strings.push_back(path);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    SpawnedProcess result;
    {
        // Registered under the lock, so ReapChildren never misses a child that ends at once.
        std::lock_guard<std::mutex> guard(childrenLock);
        const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
        if (error == 0) {
            Children()[pid] = Child{};
            result = SpawnedProcess(pid, PidfdOpen(pid));
        } else {
            result = SpawnedProcess::Failed(error);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

void ReapChildren() {
    std::lock_guard<std::mutex> guard(childrenLock);
    for (auto it = Children().begin(); it != Children().end();) ReapLocked(it++);
}

std::string DescribeWaitStatus(int status) {
    if (status < 0) return "status unknown";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return "killed by signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "status unknown";
}

int KillProcessByName(const std::string& name, const std::string& programFolder) {
    if (name.empty() || name.size() > kMaxNameLength) return KillBadName;
    DIR* proc = opendir("/proc");
    if (!proc) return KillNoProcessList;

    const std::string folder = CanonicalFolder(programFolder);
    const uid_t me = geteuid();
    const pid_t self = getpid();
    bool matched = false;
    std::vector<int> pidfds;
    std::vector<pid_t> killed;
    while (dirent* entry = readdir(proc)) {
        const std::string pidText = entry->d_name;
        if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pidText));
        if (pid == self) continue;
        // Open the pidfd first: everything checked afterwards belongs to this very process.
        const int pidfd = PidfdOpen(pid);
        if (pidfd < 0) continue;
        struct stat info {};
        const std::string program = ProcessProgramFile(pidText);
        const bool ours = stat(("/proc/" + pidText).c_str(), &info) == 0 && info.st_uid == me;
        const std::filesystem::path programPath(program);
        if (!ours || program.empty() || !SameNameIgnoringCase(programPath.filename().string(), name) ||
            CanonicalFolder(programPath.parent_path().string()) != folder) {
            close(pidfd);
            continue;
        }
        matched = true;
        if (PidfdSendSignal(pidfd, SIGTERM) == 0) {
            pidfds.push_back(pidfd);
            killed.push_back(pid);
        } else {
            close(pidfd);
        }
    }
    closedir(proc);

    KillAfterGrace(pidfds);
    for (int fd : pidfds) close(fd);
    for (pid_t pid : killed)
        if (IsOwnChild(pid)) ReapChild(pid);
    return matched ? KillMatched : KillNoneRunning;
}

bool CopyProgramFile(const std::string& source, const std::string& target, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path targetPath(target);
    const fs::path temporary = targetPath.parent_path() / CopyName(targetPath.filename().string());
    fs::remove(temporary, error);
    if (const int failed = CopyFileBytes(source.c_str(), temporary.c_str()); failed != 0) {
        if (why) *why = SystemErrorText(failed);
        fs::remove(temporary, error); // a copy cut short (a full disk) leaves no debris
        return false;
    }
    if (chmod(temporary.c_str(), 0755) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
        if (why) *why = SystemErrorText(errno);
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace platform
