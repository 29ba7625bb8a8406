/*
 * Formats durations and filters a device's log lines while its link is down. Line looks up each
 * line by log name, level and key under lock_, holding its repeats back for kRepeatMs. LinkDown
 * starts an outage and empties the memory, and LinkUp ends it with one summary line. The sink is
 * always called after the lock is released.
 */
#include "devices/PlcOutageLog.h"

#include "common/StringUtils.h"

std::string PlcSecondsText(int64_t ms) {
    if (ms < 0) ms = 0;
    // Truncates rather than rounds: 68230 gives 68 and 230 / 100 = 2, so "68.2"; 1999 gives "1.9".
    return Int64ToStr(ms / 1000) + "." + Int64ToStr(ms % 1000 / 100);
}

void PlcOutageLog::Line(const std::string& logName, const std::string& text, int level, const std::string& key,
                        int64_t now) {
    std::string out = text;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (down_) {
            // The newlines keep the three parts apart, so the same key at another level is a
            // separate line.
            const std::string id = logName + '\n' + IntToStr(level) + '\n' + key;
            const auto found = repeats_.find(id);
            if (found == repeats_.end()) {
                if (repeats_.size() >= kMaxLines) repeats_.clear();
                repeats_[id] = Repeats{now, 0};
            } else {
                Repeats& line = found->second;
                // A wrapped tick count counts as time passed.
                const int64_t since = now - line.lastSent;
                // A line sent at 1000 and again at 5000 is held. At 12000 it goes out with " (2
                // times in 11.0 s)", where the count includes the held one.
                if (since >= 0 && since < kRepeatMs) {
                    ++line.held;
                    ++heldTotal_;
                    return;
                }
                const int times = line.held + 1;
                out += " (" + IntToStr(times) + (times == 1 ? " time in " : " times in ") +
                       PlcSecondsText(since < 0 ? kRepeatMs : since) + " s)";
                line = Repeats{now, 0};
            }
        }
    }
    sink_(logName, out, level);
}

void PlcOutageLog::LinkDown(int64_t now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (down_) return;
    down_ = true;
    downSince_ = now;
    heldTotal_ = 0;
    repeats_.clear();
}

void PlcOutageLog::LinkUp(const std::string& logName, const std::string& deviceName, int64_t now) {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!down_) return;
        down_ = false;
        int64_t down = now - downSince_;
        // A downSince_ of 4294960000 and a now of 2000 give 9296, so "9.2".
        if (down < 0) down += int64_t{1} << 32; // the tick count wrapped while the link was down
        text = "PLC link restored: " + deviceName + ", down for " + PlcSecondsText(down) + " s";
        if (heldTotal_ > 0) text += " (" + IntToStr(heldTotal_) + " repeated lines not shown)";
        repeats_.clear();
    }
    sink_(logName, text, 3);
}

bool PlcOutageLog::IsDown() const {
    std::lock_guard<std::mutex> guard(lock_);
    return down_;
}

size_t PlcOutageLog::LinesKept() const {
    std::lock_guard<std::mutex> guard(lock_);
    return repeats_.size();
}
