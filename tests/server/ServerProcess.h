#pragma once
// A server process of the link tests: the ostrel_server helper running the server object with
// the links it makes in the application, with a configuration folder of its own.
#include "platform/LogViewerChannel.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace servertest {

// The server file's element for the listening port.
inline std::string ServerSettings(uint16_t port) {
    return "<Server><Port>" + std::to_string(port) + "</Port></Server>\r\n";
}

class ServerProcess {
public:
    // With a log suffix, the server's log lines go to the log viewer address with that suffix.
    ServerProcess(const std::string& prefix, const ServerXml& xml, std::string logSuffix = "")
        : name_(testsupport::UniqueName(prefix)), logSuffix_(std::move(logSuffix)) {
        std::filesystem::create_directories(dir_.Path() / "bin");
        testsupport::WriteBytes(dir_.Path() / "config" / "OstrelServer.xml", ServerFileText(name_, xml));
    }
    ~ServerProcess() { Stop(); }

    void Start() {
        std::vector<std::string> args{(dir_.Path() / "bin" / "OstrelServer").string(), "{ready}"};
        if (!logSuffix_.empty()) args.push_back(logSuffix_);
        child_ = std::make_unique<testsupport::ReadyChild>("ostrel_server", args);
        ASSERT_TRUE(child_->WaitReady(std::chrono::milliseconds(30000 * testsupport::TimingSlack())));
    }
    void Stop() {
        if (!child_) return;
        child_->Kill(SIGTERM);
        EXPECT_EQ(child_->Wait(std::chrono::milliseconds(30000 * testsupport::TimingSlack())), 0);
        child_.reset();
    }
    const std::string& Name() const { return name_; }
    // The program folder: its programs read the server's configuration.
    std::filesystem::path BinFolder() const { return dir_.Path() / "bin"; }
    // The process id while it runs, -1 otherwise.
    pid_t Pid() const { return child_ ? child_->Process().Pid() : -1; }

private:
    testsupport::TempDir dir_{"ostrel_link"};
    std::string name_;
    std::string logSuffix_;
    std::unique_ptr<testsupport::ReadyChild> child_;
};

// The log of a server process, as a log viewer of the test's records it.
class ServerLog {
public:
    ServerLog() : suffix_(testsupport::UniqueName(".serverlog")) {
        platform::SetLogViewerAddressSuffix(suffix_);
        recorder_ = std::make_unique<testsupport::LogViewerRecorder>();
        platform::SetLogViewerAddressSuffix("");
    }
    // What the server process is given, so that its lines reach this log.
    const std::string& Suffix() const { return suffix_; }
    // The server's warnings (log name "IOServerLog", level 3) that hold the text.
    size_t Count(const std::string& text) { return recorder_->Warnings("IOServerLog", text).size(); }
    // The server's warnings so far, one per line: what a failed test shows of the server.
    std::string Warnings() {
        std::string text;
        for (const std::string& line : recorder_->Warnings("IOServerLog")) text += line + "\n";
        return text;
    }

private:
    std::string suffix_;
    std::unique_ptr<testsupport::LogViewerRecorder> recorder_;
};

} // namespace servertest
