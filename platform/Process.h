#pragma once
// Processes: starting a program without a shell, watching it end and ending it, ending the
// processes of a program by its file name, and copying program files into place.
//
// Only programs of this user that lie in the given program folder are ever ended, so a program
// of the same name elsewhere, or another user's, is spared. A process is addressed through a
// pidfd, never by a bare pid that might have been recycled. Only the children this process
// started are reaped; the wait status of one that a SpawnedProcess still watches is kept for it.
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// A started program: its pid and a pidfd on it (closed with the object), or, when it could not
// be started, the error number of the failure.
class SpawnedProcess {
public:
    SpawnedProcess() = default;
    SpawnedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ~SpawnedProcess();
    SpawnedProcess(SpawnedProcess&& other) noexcept;
    SpawnedProcess& operator=(SpawnedProcess&& other) noexcept;
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    static SpawnedProcess Failed(int error);

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    int Pidfd() const { return pidfd_; }
    // Why the start failed (an errno value); 0 when it was started.
    int Error() const { return error_; }

    // Whether the started process has ended (never waits); it is reaped here when it has.
    bool HasEnded();
    // Its wait status (as waitpid gives it) once HasEnded is true; -1 when it was reaped
    // elsewhere and the status is unknown.
    int WaitStatus() const { return status_; }
    // Ends the started process through its pidfd, whatever its program file (a script's is its
    // interpreter): SIGTERM, then SIGKILL when it is still there after kTerminateGraceMs. Waits
    // a bounded time until it is gone and reaps it. A process started when no descriptor was
    // left for its pidfd is ended the same way, by its pid while it is still unreaped.
    void End();

private:
    void Release();
    // Sends the signal by pid while the child is still unreaped; false when it is not.
    bool SignalUnreaped(int signal);
    // End without a pidfd (none could be made): by pid, with the same grace.
    void EndByPid();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int error_ = 0;
    bool ended_ = false;
    int status_ = -1;
};

// Starts the program with argv {path, args...} in the working folder: no shell, a session of
// its own, the default signal mask and dispositions, no descriptor but 0, 1 and 2 inherited.
// Not Started() when it cannot be started; Error() then says why (e.g. ENOENT, EACCES).
SpawnedProcess SpawnProcess(const std::string& path, const std::vector<std::string>& args,
                            const std::string& workingFolder);

// Reaps the children started by SpawnProcess that have ended; never waits.
void ReapChildren();

// How a process ended, from its wait status: "exit code 3", "killed by signal 9 (SIGKILL)",
// "status unknown" when it is not known.
std::string DescribeWaitStatus(int status);

// Results of KillProcessByName.
enum KillResult : int {
    KillMatched = 0,       // at least one process matched and was ended
    KillNoneRunning = 603, // no process of that name runs
    KillNoProcessList = 701, // the process list cannot be read
    KillBadName = 632,     // the name is empty or longer than 260 characters
};

// How long KillProcessByName gives the processes after SIGTERM before it sends SIGKILL.
constexpr int kTerminateGraceMs = 1000;

// Ends every process of this user whose program file lies in programFolder and whose file name
// equals name, ignoring ASCII letter case: SIGTERM first, so that a program can remove its own
// kernel objects, then SIGKILL for those still there after kTerminateGraceMs. Waits a bounded
// time until they are gone and reaps those that are children of this process. programFolder
// may end in '/'.
int KillProcessByName(const std::string& name, const std::string& programFolder);

// Copies a program file over target: a temporary file in the target's folder, mode 0755, then
// renamed over the target, so a running copy of the old file is never written into. On failure
// error (when given) says why.
bool CopyProgramFile(const std::string& source, const std::string& target, std::string* error = nullptr);

} // namespace platform
