// Tells how it was started, then idles until it is ended (at most a minute).
//   process_probe [OUTFILE [ARGS...]]
// With the argument "--ignore-term" among ARGS it ignores SIGTERM.
// Writes to OUTFILE (without one: "process_probe.report" in the working folder), one entry a
// line: every argv entry ("argv=..."), the working folder ("cwd=..."), its pid ("pid=N"),
// whether it leads a session of its own ("session=1"), the number of blocked signals
// ("blocked=N") and every open descriptor above 2 ("fd=N"); then "ready".
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]) == "--ignore-term") std::signal(SIGTERM, SIG_IGN);
    const std::string report = argc >= 2 ? argv[1] : "process_probe.report";
    // Gathered before the report file is opened, so its descriptor is not counted.
    std::ostringstream out;
    for (int i = 0; i < argc; ++i) out << "argv=" << argv[i] << "\n";
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd)) out << "cwd=" << cwd << "\n";
    out << "pid=" << getpid() << "\n";
    out << "session=" << (getsid(0) == getpid() ? 1 : 0) << "\n";
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int count = 0;
    for (int s = 1; s < NSIG; ++s) count += sigismember(&blocked, s) == 1;
    out << "blocked=" << count << "\n";
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int fd = std::stoi(entry->d_name);
            if (fd > 2 && fd != own) out << "fd=" << fd << "\n";
        }
        closedir(fds);
    }
    out << "ready\n";
    std::ofstream(report + ".tmp") << out.str();
    std::rename((report + ".tmp").c_str(), report.c_str());
    for (int i = 0; i < 600; ++i) usleep(100000);
    return 0;
}
