#pragma once
// The log lines of a PLC device while its link is down. A link that cannot be opened or read
// fails every cycle, and each failure would log the same lines again; instead each distinct
// line goes out once, then at most once every 10 s with the number of times it came. When the
// link works again, one line says so and how long it was down. While the link is up, every line
// goes out as it comes.
//
// A line's key tells its repeats apart from other lines: its text without what it measured
// (a line with "Time=1234" repeats one with "Time=1187").
//
// At most kMaxLines distinct lines are kept: lines whose text follows what clients send can
// come in any number while a link stays down for long. A new line that finds the memory full
// clears it, so each line forgotten goes out once more as a first line; its held repeats still
// count in the restored line.
//
// Threads: any; the device's cycle and its request handlers log through one object.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class PlcOutageLog {
public:
    static constexpr int64_t kRepeatMs = 10000;
    static constexpr size_t kMaxLines = 1000;
    using Sink = std::function<void(const std::string& logName, const std::string& text, int level)>;

    explicit PlcOutageLog(Sink sink) : sink_(std::move(sink)) {}

    // One line at the tick now (ms).
    void Line(const std::string& logName, const std::string& text, int level, const std::string& key, int64_t now);
    // The link failed (an open or a read): it counts as down from now until LinkUp.
    void LinkDown(int64_t now);
    // The link works (a read pass without failure, or an open where nothing is read): when it
    // was down, "PLC link restored: " + device + ", down for <s> s" goes out (level 3).
    void LinkUp(const std::string& logName, const std::string& deviceName, int64_t now);
    bool IsDown() const;
    // The distinct lines kept while down.
    size_t LinesKept() const;

private:
    struct Repeats {
        int64_t lastSent = 0;
        int held = 0; // times the line came since it last went out
    };

    Sink sink_;
    mutable std::mutex lock_;
    bool down_ = false;
    int64_t downSince_ = 0;
    int heldTotal_ = 0;
    std::map<std::string, Repeats> repeats_;
};

// Milliseconds as seconds with one decimal: 68230 gives "68.2".
std::string PlcSecondsText(int64_t ms);
