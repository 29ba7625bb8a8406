#pragma once
// A PLC simulator from tools/ as a child process of a benchmark: started with portOptions
// ("--port 0" unless given) and further options, its "READY ..." line read for its ports, and
// killed when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

// Port() is the port of a "READY <port>" line, Port(name) the one of "name=<port>" in it (0 when
// the simulator never said it).
class SimulatorProcess {
public:
    SimulatorProcess(const std::string& tool, std::vector<std::string> options,
                     const std::vector<std::string>& portOptions = {"--port", "0"}) {
        std::string path = std::string(OSTREL_BENCH_DIR) + "/../tools/" + tool;
        options.insert(options.begin(), portOptions.begin(), portOptions.end());
        std::vector<char*> argv{path.data()};
        for (auto& option : options) argv.push_back(option.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c = 0;
        pollfd entry{fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&entry, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);  // the simulators write nothing more without --log
        if (line.rfind("READY ", 0) == 0) ready_ = line.substr(6);
    }
    ~SimulatorProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    uint16_t Port() const { return PortAt(0); }
    uint16_t Port(const std::string& name) const {
        const size_t at = (" " + ready_).find(" " + name + "=");
        return at == std::string::npos ? 0 : PortAt(at + name.size() + 1);
    }

private:
    uint16_t PortAt(size_t at) const {
        const unsigned long port = at < ready_.size() ? std::strtoul(ready_.c_str() + at, nullptr, 10) : 0;
        return port <= 65535 ? static_cast<uint16_t>(port) : 0;
    }

    pid_t pid_ = -1;
    std::string ready_;  // what follows "READY "
};

} // namespace benchsupport
