/*
 * Gives the tests unique names, free ports, temporary folders, memory figures of a process, child
 * processes started with posix_spawn, a German locale and a message-box recorder. The scoped
 * objects undo their work in their destructors. ChildProcess keeps the pid and, once waitpid has
 * reported the end, the status. Wait, Kill, Stop and Running therefore act only on a child not yet
 * reaped, and later calls to Wait return the stored result.
 */
#include "tests/support/TestSupport.h"

#include "tests/support/KernelObjectFiles.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <clocale>
#include <fstream>
#include <locale>
#include <csignal>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::string UniqueName(const std::string& prefix) {
    // The counter keeps names of one process distinct across threads, and the salt keeps them
    // distinct across runs that reuse a pid: "srv" may give "srv_4321_0_5678".
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(salt % 100000);
}

namespace {

// A socket of the type bound to the port of 127.0.0.1 (0: one the kernel picks); -1 when the port
// is taken.
int BoundSocket(int type, uint16_t port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// The port of a bound socket; 0 when it cannot be read.
uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}

bool FreeForTcpAndUdp(uint16_t port) {
    const int tcp = BoundSocket(SOCK_STREAM, port);
    // UDP is tried only after TCP has bound, and both sockets are closed again, so true means the
    // port was free for both at that moment.
    const int udp = tcp < 0 ? -1 : BoundSocket(SOCK_DGRAM, port);
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    return udp >= 0;
}

} // namespace

uint16_t PortOutsideTheAutomaticRange() {
    constexpr unsigned kLowest = 10000; // services on this machine most likely listen below it
    unsigned automaticLow = 0;
    // Reads the first number of the kernel's automatic port range; if the file cannot be read, the
    // value stays 0 and the kernel-picked branch is taken.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> automaticLow;
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        uint16_t port = 0;
        // With the range starting at 32768, the port is drawn from 10000 to 32767; this branch
        // needs at least 1000 ports of room.
        if (automaticLow >= kLowest + 1000) {
            port = static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(kLowest, automaticLow - 1)(random));
        } else if (const int fd = BoundSocket(SOCK_STREAM, 0); fd >= 0) { // no room below: one free now
            port = LocalPort(fd);
            close(fd);
        }
        // Up to 200 tries; 0 when none of the ports was free for both TCP and UDP.
        if (port != 0 && FreeForTcpAndUdp(port)) return port;
    }
    return 0;
}

TempDir::TempDir(const std::string& prefix) {
    path_ = std::filesystem::temp_directory_path() / UniqueName(prefix);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test must become writable again before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are not followed, so permissions outside the folder stay untouched;
        // errors go to ec, so the destructor never throws.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

KernelObjectSweep::~KernelObjectSweep() {
    // An empty name is found in every file name and would remove every file in /dev/shm.
    if (name_.empty()) return;
    std::error_code ec;
    for (const std::string& file : KernelObjectFiles(name_)) std::filesystem::remove("/dev/shm/" + file, ec);
}

namespace {

// A field of /proc/<pid>/smaps_rollup ("Rss:", "Anonymous:") in bytes; -1 when it cannot be read.
long long RollupBytes(pid_t pid, const std::string& key) {
    std::ifstream rollup("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

} // namespace

long long ResidentBytes(pid_t pid) { return RollupBytes(pid, "Rss:"); }

long long AnonymousBytes(pid_t pid) {
    const long long anonymous = RollupBytes(pid, "Anonymous:");
    const long long lazyFree = RollupBytes(pid, "LazyFree:");
    // LazyFree pages are still counted as anonymous although the process has released them, so
    // they are subtracted; a missing LazyFree field counts as 0.
    return anonymous < 0 ? -1 : anonymous - std::max(lazyFree, 0ll);
}

std::string HelperPath(const std::string& name) { return std::string(OSTREL_HELPER_DIR) + "/" + name; }
std::string ToolPath(const std::string& name) { return std::string(OSTREL_TOOLS_DIR) + "/" + name; }

ChildProcess::ChildProcess(const std::string& helperName, const std::vector<std::string>& args, int stdoutFd,
                           int stderrFd) {
    // A name without a '/' is taken as a helper in the helper folder.
    std::string path = helperName.find('/') != std::string::npos ? helperName : HelperPath(helperName);
    std::vector<char*> argv;
    argv.push_back(path.data());
    // argv needs writable char pointers, so they point into local copies that live until
    // posix_spawn has returned.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A negative descriptor leaves the child with the descriptor it inherits.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    // Exit signals the tests' own starter ignores (nohup, a background job) are the programs'
    // defaults again, so that they meet the signals the tests send as they would in use.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // A failed spawn leaves pid_ at -1, after which Wait returns -1 and Kill and Running do
    // nothing.
    if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    // A child not yet reaped is killed and reaped, so no zombie is left; the wait lasts at most 10
    // s.
    if (pid_ > 0 && !reaped_) {
        Kill(SIGKILL);
        Wait(std::chrono::seconds(10));
    }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Polls every millisecond rather than blocking, so the time-out holds; on time-out, -1
            // is returned and the child keeps running.
            pid_t r = waitpid(pid_, &status_, WNOHANG);
            if (r == pid_) { reaped_ = true; break; }
            if (r < 0) return -1;
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL gives 137.
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

bool ChildProcess::Stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_ || kill(pid_, SIGSTOP) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WUNTRACED makes waitpid report the stop; without it, only the child's end would be seen.
        const pid_t r = waitpid(pid_, &status, WUNTRACED | WNOHANG);
        if (r == pid_ && WIFSTOPPED(status)) return true;
        if (r == pid_) { // it ended meanwhile
            status_ = status;
            reaped_ = true;
            return false;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || reaped_) return false;
    // A child that has ended is reaped here and its status kept for a later Wait; 0 from waitpid
    // means it still runs.
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) { reaped_ = true; return false; }
    return r == 0;
}

ScopedGermanLocale::ScopedGermanLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // The name is copied, since the next setlocale call may overwrite the string it returns.
    previous_ = current ? current : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name)) {
            // The C locale counts as active even when the C++ locale of that name cannot be built.
            try {
                std::locale::global(std::locale(name));
            } catch (...) {
            }
            active_ = true;
            break;
        }
    }
}

ScopedGermanLocale::~ScopedGermanLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    // The C++ global locale goes back to classic, not to whatever it was before.
    std::locale::global(std::locale::classic());
}

} // namespace testsupport

#include "platform/MessageBox.h"

#include <memory>
#include <mutex>

namespace testsupport {

struct MessageBoxRecorder::State {
    mutable std::mutex lock;
    std::vector<RecordedMessageBox> boxes;
    platform::MessageBoxHandler previous;
};

MessageBoxRecorder::MessageBoxRecorder(int answer) : state_(new State) {
    State* state = state_;
    // The handler captures the state by pointer and returns the fixed answer for every box it
    // records.
    state_->previous = platform::SetMessageBoxHandler(
        [state, answer](const std::string& text, const std::string& caption, unsigned flags) {
            std::lock_guard<std::mutex> guard(state->lock);
            state->boxes.push_back({text, caption, flags});
            return answer;
        });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    // The previous handler is put back before the state is deleted, so no box shown afterwards
    // reaches freed state.
    platform::SetMessageBoxHandler(std::move(state_->previous));
    delete state_;
}

std::vector<RecordedMessageBox> MessageBoxRecorder::Boxes() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->boxes;
}

} // namespace testsupport
