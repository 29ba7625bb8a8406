#pragma once
// Helpers shared by the test programs: names and folders unique to one run, and child
// processes started from the helper programs in tests/helpers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// True in builds under AddressSanitizer or ThreadSanitizer, whose code runs several times
// slower: timing bounds of tests multiply by TimingSlack().
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif
inline constexpr long TimingSlack(long underSanitizer = 5) { return kUnderSanitizer ? underSanitizer : 1; }

// A name no other run (or other test of this run) uses: prefix + pid + counter + random.
std::string UniqueName(const std::string& prefix);

// A port of 127.0.0.1, free for TCP and UDP now, that the kernel never hands out by itself: it
// lies below the range that binds to port 0 and outgoing connections take from. A program given
// it can be ended and started again on it without another process getting it meanwhile, and a
// script can be told it before it binds. Where the range leaves no room below it, a port free
// now; 0 when none is found.
uint16_t PortOutsideTheAutomaticRange();

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ostrel");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string Str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Removes, when it goes, every kernel object (the files /dev/shm/jex.*) whose name holds the
// given unique name: what a child killed with SIGKILL could not remove itself. Declare it before
// the children and objects that use the name, so that they are gone first.
class KernelObjectSweep {
public:
    explicit KernelObjectSweep(std::string uniqueName) : name_(std::move(uniqueName)) {}
    ~KernelObjectSweep();
    KernelObjectSweep(const KernelObjectSweep&) = delete;
    KernelObjectSweep& operator=(const KernelObjectSweep&) = delete;

private:
    std::string name_;
};

// Resident memory of a process (this one by default) in bytes, counted page by page
// (/proc/<pid>/smaps_rollup): the kernel's running counters behind statm and VmRSS are only
// approximate on machines with many processors, off by megabytes. -1 when it cannot be read.
long long ResidentBytes(pid_t pid = 0);
// The anonymous part of it (heap, mapped buffers, stacks), counted the same way: what a buffer
// costs. Pages of the program's files come and go with the page cache (a file the linker has
// just written may be mapped in large pieces), so a check of what a buffer gave back uses this.
// Pages given back lazily (still mapped, the system's to take) do not count.
long long AnonymousBytes(pid_t pid = 0);
// What may stay behind of memory that was given back: the address sanitizer keeps the shadow of
// the memory it has seen (an eighth of it: 8 MiB for 64 MiB of buffers in all).
inline constexpr long long kMemoryLeftOver = (kUnderSanitizer ? 24ll : 8ll) * 1024 * 1024;

// Path of a helper program built from tests/helpers/<name>.cpp.
std::string HelperPath(const std::string& name);
// Path of a program built from tools/<name>.cpp (simulators, the demo device program).
std::string ToolPath(const std::string& name);

// A child process running a helper program, or any program when the name holds a '/'
// (ToolPath). The destructor kills it (SIGKILL) if it still runs. With stdoutFd the child's
// standard output goes to that descriptor (PipedChild reads it through a pipe); with stderrFd
// its standard error.
class ChildProcess {
public:
    ChildProcess(const std::string& helperName, const std::vector<std::string>& args, int stdoutFd = -1,
                 int stderrFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits for the exit; returns the exit code, 128 + signal for a signal, -1 on time-out.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void Kill(int signal = 9);
    // Sends SIGSTOP and waits until every thread of the process has stopped: the stop takes
    // effect only when a thread of the process next runs, and until then the others go on.
    bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Running();

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Switches the process to the German locale (decimal comma) for its lifetime, in both the
// C library and std::locale::global; Active() is false when the locale is not installed.
class ScopedGermanLocale {
public:
    ScopedGermanLocale();
    ~ScopedGermanLocale();
    ScopedGermanLocale(const ScopedGermanLocale&) = delete;
    ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
    std::string previous_;
};

// Polls cond every millisecond until it is true or the timeout passes; returns its last value.
template <class Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        struct timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return true;
}

// The shortest time, in milliseconds, that timed() took in `rounds` rounds; prepare() runs
// before each round, untimed. A bound on how long something takes is checked against it, so a
// slow path fails the test but one scheduling delay on a busy machine does not.
template <class Prepare, class Timed>
double ShortestMs(int rounds, Prepare prepare, Timed timed) {
    double shortest = 1e300;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        timed();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (took.count() < shortest) shortest = took.count();
    }
    return shortest;
}

// The bound on tearing down an object whose threads are all waiting: they must be woken, not
// waited out. A worker that is not woken keeps its owner's stop spinning for 100 ms before it even
// begins to poll, so a bound below that catches it in every build; one well below it also holds
// when a busy neighbour on two processors delays each wake-up by a scheduling turn (a 10 ms bound
// did not: up to 28 ms were seen there).
inline constexpr double kIdleTeardownMs = 80.0;

} // namespace testsupport

namespace testsupport {

// Records every message box shown while it lives, instead of showing it.
struct RecordedMessageBox {
    std::string text;
    std::string caption;
    unsigned flags;
};
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = 1);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;
    std::vector<RecordedMessageBox> Boxes() const;

private:
    struct State;
    State* state_;
};

} // namespace testsupport
