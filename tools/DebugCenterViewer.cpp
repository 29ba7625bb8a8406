// A log viewer for operators: receives the log lines the server and its device programs send to
// the external log viewer and prints each as one line on standard output:
//   source | log name | level | text
// Control characters in the texts are shown escaped (\n, \r, \t, \\, \xHH), so one record is
// always one line and nothing reaches the terminal as a control sequence.
#include "common/DebugCenterRecord.h"
#include "common/JexMutex.h"
#include "platform/LogViewerChannel.h"
#include "platform/SharedMemory.h"
#include "platform/StandardStreams.h"
#include "platform/SystemErrorText.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The errno of a write to standard output that failed (a closed pipe, a full disk): the viewer
// then ends, in order.
std::atomic<int> outputError{0};

void OnStopSignal(int) { stopRequested = true; }

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a waiting receive returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the viewer as Ctrl+C does, so its sockets and its published handle
    // go; unless it was started with SIGHUP ignored (nohup).
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    if (hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: DebugCenterViewer [--publish-handle] [--help]\n"
                 "\n"
                 "Plays the external log viewer (\"%s\") for the current user.\n"
                 "Every log line the server, its device programs and the library's loggers send\n"
                 "to the viewer is printed as one line on standard output:\n"
                 "\n"
                 "  source | log name | level | text\n"
                 "\n"
                 "source is the sending program's file name. Control characters are shown\n"
                 "escaped (\\n, \\r, \\t, \\\\, \\xHH). Only one viewer per user can run;\n"
                 "lines sent while none runs are lost.\n"
                 "\n"
                 "  --publish-handle  also publish a window handle in the shared block, for\n"
                 "                    senders that reach the viewer through it\n"
                 "  --help            show this text\n"
                 "\n"
                 "Stop it with Ctrl+C (SIGINT), SIGTERM or SIGHUP; it also ends when its\n"
                 "standard output is closed.\n",
                 platform::kLogViewerWindowTitle);
}

// One record as one line; false for a datagram that cannot be a record.
bool FormatRecord(const std::vector<unsigned char>& record, std::string& line) {
    const std::optional<DebugCenterLine> fields = DebugCenterLine::Read(record.data(), record.size());
    if (!fields) return false;
    line = fields->source + " | " + fields->logName + " | " + std::to_string(fields->level) + " | " + fields->text + "\n";
    return true;
}

std::mutex outputLock;

// Prints what one receiver takes until a stop is asked for.
void PrintRecords(platform::LogViewerReceiver& receiver) {
    std::vector<unsigned char> record;
    std::string line;
    while (!stopRequested) {
        // A bounded wait, so a stop signal that arrives just before the wait is seen soon, and
        // an output nobody reads any more while no line comes (a pager quit, `| head` done).
        if (!receiver.Receive(record, 250)) {
            if (platform::StandardOutputClosed()) {
                outputError = EPIPE;
                stopRequested = true;
            }
            continue;
        }
        std::lock_guard<std::mutex> guard(outputLock);
        if (FormatRecord(record, line)) {
            errno = 0;
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
                outputError = errno != 0 ? errno : EIO;
                stopRequested = true;
            }
        } else {
            std::fprintf(stderr, "DebugCenterViewer: ignored a datagram of %zu bytes\n", record.size());
        }
    }
}

// The viewer's handle in the shared block that senders read it from. The handle is this
// process's id, which no other live viewer has. On exit it is withdrawn unless another viewer
// has published its own meanwhile.
class PublishedHandle {
public:
    explicit PublishedHandle(uint32_t handle) : handle_(handle) {
        static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();
        JexMutex mutex(&kEveryone, MmfJexDebugCenterLogger::kMutexName);
        std::lock_guard<JexMutex> guard(mutex);
        if (!block_.Create(MmfJexDebugCenterLogger::kBlockName, MmfJexDebugCenterLogger::kBlockSize, &kEveryone))
            return;
        Slot().store(LittleEndian(handle), std::memory_order_relaxed);
    }
    ~PublishedHandle() {
        if (!block_.IsOpen()) return;
        uint32_t own = LittleEndian(handle_);
        Slot().compare_exchange_strong(own, 0, std::memory_order_relaxed);
    }
    bool IsPublished() const { return block_.IsOpen(); }

private:
    static uint32_t LittleEndian(uint32_t value) {
        if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(value);
        return value;
    }
    std::atomic_ref<uint32_t> Slot() { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(block_.Data())); }

    uint32_t handle_;
    platform::SharedMemory block_;
};

} // namespace

int main(int argc, char** argv) {
    bool publishHandle = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--publish-handle") {
            publishHandle = true;
            continue;
        }
        std::fprintf(stderr, "DebugCenterViewer: unknown argument '%s'\n\n", argv[i]);
        PrintUsage(stderr);
        return 2;
    }

    // Its output is its work: without one it would only hold the viewer's address from a real one.
    if (platform::StandardOutputMissing()) {
        std::fprintf(stderr, "DebugCenterViewer: standard output is closed\n");
        return 1;
    }
    platform::GuardStandardStreams(); // SIGPIPE ignored: a closed pipe fails the write instead
    InstallStopHandlers();
    platform::LogViewerReceiver byName(platform::LogViewerAddress());
    if (!byName.IsOpen()) {
        if (byName.Error() == EADDRINUSE)
            std::fprintf(stderr, "DebugCenterViewer: another log viewer already runs for this user\n");
        else
            std::fprintf(stderr, "DebugCenterViewer: could not open the log viewer's address (%s)\n",
                         platform::SystemErrorText(byName.Error()).c_str());
        return 1;
    }
    std::unique_ptr<platform::LogViewerReceiver> byHandle;
    std::unique_ptr<PublishedHandle> published;
    if (publishHandle) {
        uint32_t handle = static_cast<uint32_t>(getpid());
        byHandle = std::make_unique<platform::LogViewerReceiver>(platform::LogViewerHandleAddress(handle));
        if (byHandle->IsOpen()) published = std::make_unique<PublishedHandle>(handle);
        if (!published || !published->IsPublished()) {
            std::fprintf(stderr, "DebugCenterViewer: could not publish a window handle\n");
            return 1;
        }
    }
    std::fprintf(stderr, "DebugCenterViewer: waiting for log lines (Ctrl+C ends)\n");

    std::thread handleThread;
    if (byHandle) handleThread = std::thread([&] { PrintRecords(*byHandle); });
    PrintRecords(byName);
    if (handleThread.joinable()) handleThread.join();
    if (outputError != 0) {
        std::fprintf(stderr, "DebugCenterViewer: could not write to standard output (%s)\n",
                     platform::SystemErrorText(outputError).c_str());
        return 1;
    }
    return 0;
}
