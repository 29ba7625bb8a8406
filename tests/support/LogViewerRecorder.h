#pragma once
// A log viewer of the test run: it binds a viewer address and records every log line that
// arrives, on a thread of its own, as fast as the lines come. With
// platform::SetLogViewerAddressSuffix set to a unique suffix, it receives the lines the code
// under test logs through DebugCenterLog, and no real viewer sees them.
#include "platform/LogViewerChannel.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One received record.
struct LogLine {
    std::string source;
    std::string logName;
    int level = -1;
    std::string text;
    size_t length = 0; // of the whole record
};

inline LogLine ParseLogRecord(const std::vector<unsigned char>& record) {
    auto field = [&record](size_t offset, size_t size) {
        const char* start = reinterpret_cast<const char*>(record.data()) + offset;
        return std::string(start, strnlen(start, size));
    };
    LogLine line;
    line.length = record.size();
    if (record.size() < 132) return line;
    line.source = field(0, 100);
    line.logName = field(100, 30);
    line.level = record[130];
    line.text = field(131, record.size() - 131);
    return line;
}

class LogViewerRecorder {
public:
    explicit LogViewerRecorder(const std::string& address = platform::LogViewerAddress()) : receiver_(address) {
        if (receiver_.IsOpen()) thread_ = std::thread([this] { Run(); });
    }
    ~LogViewerRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    LogViewerRecorder(const LogViewerRecorder&) = delete;
    LogViewerRecorder& operator=(const LogViewerRecorder&) = delete;

    bool IsOpen() const { return receiver_.IsOpen(); }
    // Every line so far, once count have arrived or the time-out has passed.
    std::vector<LogLine> WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        WaitUntil([&] { return Count() >= count; }, timeout);
        return Lines();
    }
    std::vector<LogLine> Lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_.size();
    }
    // The texts of the warnings (level 3) logged under the log name that hold the text, in order.
    std::vector<std::string> Warnings(const std::string& logName, const std::string& containing = "") {
        std::vector<std::string> texts;
        for (const LogLine& line : Lines())
            if (line.logName == logName && line.level == 3 && line.text.find(containing) != std::string::npos)
                texts.push_back(line.text);
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
    }

private:
    void Run() {
        std::vector<unsigned char> record;
        while (!stop_) {
            if (!receiver_.Receive(record, 20)) continue;
            LogLine line = ParseLogRecord(record);
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(std::move(line));
        }
    }

    platform::LogViewerReceiver receiver_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<LogLine> lines_;
    std::thread thread_;
};

} // namespace testsupport
