#pragma once
// What the supervisor knows of one external device program beyond the Parts' supervision state:
// the process it started (to notice at once when it ends), the pause before the next start of a
// program that keeps ending, and the start failure it has already reported.
//
// A program that ended is started again after a pause that grows with each end that follows
// soon after a start: none for the first, then 1 s, 2 s, 4 s ... up to 60 s. A program that ran
// for 60 s or more before it ended starts the count afresh. A start that fails counts as an end.
// A new start of the server gives every program a new watch.
//
// Threads: the GUI thread only (the supervisor tick and the commands).
#include "platform/Process.h"

#include <cstdint>
#include <string>

class DeviceProgramWatch {
public:
    static constexpr uint64_t kFirstPauseMs = 1000;
    static constexpr uint64_t kLongestPauseMs = 60000;
    static constexpr uint64_t kSteadyRunMs = 60000;

    // The supervisor started the program now (or tried to: the process then did not start).
    void Started(platform::SpawnedProcess process, uint64_t now);
    // The supervisor stops watching the program: nothing is waited for.
    void Forget();
    // The supervisor ends the program it started (see SpawnedProcess::End) and forgets it: its
    // end is no news. One that had run for 60 s or more starts the count of quick ends afresh.
    void End(uint64_t now);

    // Whether the program started last has ended since; it is then no longer watched, the next
    // start is due after PauseMs(), and how it ended is in EndText(). A start that failed
    // counts as an end at the time of the start.
    bool CheckEnded(uint64_t now);
    // Whether a start is waiting for its pause, and whether the pause is over.
    bool RestartPending() const { return pending_; }
    bool RestartDue(uint64_t now) const;
    // The pause before the pending start, in ms.
    uint64_t PauseMs() const { return pauseMs_; }
    const std::string& EndText() const { return endText_; }

    // A failure to copy or start the program: true when it differs from the one reported last
    // since the program last started (so it is reported once per run of failures).
    bool ShouldReport(const std::string& failure);

private:
    void Ended(uint64_t now, std::string text);
    bool RanSteadily(uint64_t now) const;

    platform::SpawnedProcess process_;
    bool watching_ = false;
    uint64_t startedAt_ = 0;
    int quickEnds_ = 0; // ends soon after a start, in a row
    bool pending_ = false;
    uint64_t endedAt_ = 0;
    uint64_t pauseMs_ = 0;
    std::string endText_;
    std::string reportedFailure_;
};
