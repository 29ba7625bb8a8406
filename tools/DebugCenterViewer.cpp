// A log viewer for operators: receives the log lines the server and its device programs send to
// the external log viewer and prints each as one line on standard output:
//   source | log name | level | text
// Control characters in the texts are shown escaped (\n, \r, \t, \\, \xHH), so one record is
// always one line and nothing reaches the terminal as a control sequence.
#include "common/DebugCenterRecord.h"
#include "platform/LogViewerChannel.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a waiting receive returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: DebugCenterViewer [--help]\n"
                 "\n"
                 "Plays the external log viewer (\"%s\") for the current user: every log line\n"
                 "the server, its device programs and the library's loggers send to the viewer\n"
                 "is printed as one line:\n"
                 "\n"
                 "  source | log name | level | text\n"
                 "\n"
                 "source is the sending program's file name. Control characters are shown\n"
                 "escaped (\\n, \\r, \\t, \\\\, \\xHH). Only one viewer per user can run; lines sent\n"
                 "while none runs are lost. Stop it with Ctrl+C (SIGINT) or SIGTERM.\n",
                 platform::kLogViewerWindowTitle);
}

// Appends a field of at most size bytes that ends at its first NUL, escaped for one line.
void AppendEscaped(std::string& out, const unsigned char* field, size_t size) {
    for (size_t i = 0; i < size && field[i] != 0; ++i) {
        unsigned char c = field[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// One record as one line; false for a datagram that cannot be a record.
bool FormatRecord(const std::vector<unsigned char>& record, std::string& line) {
    if (record.size() < DebugCenterRecord::kTextOffset + 1 ||
        record.size() > DebugCenterRecord::kMaxLength)
        return false;
    line.clear();
    AppendEscaped(line, record.data(), DebugCenterRecord::kSourceSize);
    line += " | ";
    AppendEscaped(line, record.data() + DebugCenterRecord::kSourceSize, DebugCenterRecord::kLogNameSize);
    line += " | ";
    line += std::to_string(record[DebugCenterRecord::kLevelOffset]);
    line += " | ";
    // The text ends at its terminator, which lies inside the record.
    AppendEscaped(line, record.data() + DebugCenterRecord::kTextOffset,
                  record.size() - DebugCenterRecord::kTextOffset);
    line += '\n';
    return true;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        std::fprintf(stderr, "DebugCenterViewer: unknown argument '%s'\n\n", argv[i]);
        PrintUsage(stderr);
        return 2;
    }

    InstallStopHandlers();
    platform::LogViewerReceiver receiver(platform::LogViewerAddress());
    if (!receiver.IsOpen()) {
        std::fprintf(stderr, "DebugCenterViewer: another log viewer already runs for this user\n");
        return 1;
    }
    std::fprintf(stderr, "DebugCenterViewer: waiting for log lines (Ctrl+C ends)\n");

    std::vector<unsigned char> record;
    std::string line;
    while (!stopRequested) {
        // A bounded wait, so a stop signal that arrives just before the wait is seen soon.
        if (!receiver.Receive(record, 250)) continue;
        if (FormatRecord(record, line)) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "DebugCenterViewer: ignored a datagram of %zu bytes\n", record.size());
        }
    }
    return 0;
}
