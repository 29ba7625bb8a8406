/*
 * Tracks one started process and the pause before its next start. Started begins the watch.
 * CheckEnded, polled with the current tick, turns an end into a pending restart through Ended, and
 * RestartDue tells when that pause is over. End and Forget drop the watch and clear any pending
 * restart.
 */
#include "app/DeviceProgramWatch.h"

#include <algorithm>

void DeviceProgramWatch::Started(platform::SpawnedProcess process, uint64_t now) {
    pending_ = false;
    startedAt_ = now;
    if (!process.Started()) {
        process_ = platform::SpawnedProcess();
        watching_ = false;
        Ended(now, "could not be started");
        return;
    }
    process_ = std::move(process);
    watching_ = true;
    reportedFailure_.clear();
}

void DeviceProgramWatch::Forget() {
    process_ = platform::SpawnedProcess();
    watching_ = false;
    pending_ = false;
}

void DeviceProgramWatch::End(uint64_t now) {
    if (watching_ && RanSteadily(now)) quickEnds_ = 0;
    process_.End();
    Forget();
}

bool DeviceProgramWatch::RanSteadily(uint64_t now) const {
    // A wrapped tick count counts as a long run.
    const int64_t ran = static_cast<int64_t>(now - startedAt_);
    return ran < 0 || ran >= static_cast<int64_t>(kSteadyRunMs);
}

bool DeviceProgramWatch::CheckEnded(uint64_t now) {
    if (!watching_ || !process_.HasEnded()) return false;
    const std::string text = platform::DescribeWaitStatus(process_.WaitStatus());
    process_ = platform::SpawnedProcess();
    watching_ = false;
    Ended(now, text);
    return true;
}

void DeviceProgramWatch::Ended(uint64_t now, std::string text) {
    if (RanSteadily(now)) quickEnds_ = 0;
    // The pause comes from the count before this end is added: 0 gives no pause, 1 gives 1000 << 0
    // = 1 s, 2 gives 2 s, 3 gives 4 s, and 7 gives 1000 << 6 = 64 s, which is capped at 60 s. The
    // inner min keeps the shift at 16 or less.
    pauseMs_ = quickEnds_ == 0 ? 0 : std::min(kFirstPauseMs << std::min(quickEnds_ - 1, 16), kLongestPauseMs);
    ++quickEnds_;
    pending_ = true;
    endedAt_ = now;
    endText_ = std::move(text);
}

bool DeviceProgramWatch::RestartDue(uint64_t now) const {
    if (!pending_) return false;
    const int64_t waited = static_cast<int64_t>(now - endedAt_);
    // A negative wait (a wrapped tick) counts as a pause that is over.
    return waited < 0 || waited >= static_cast<int64_t>(pauseMs_);
}

bool DeviceProgramWatch::ShouldReport(const std::string& failure) {
    if (failure == reportedFailure_) return false;
    reportedFailure_ = failure;
    return true;
}
