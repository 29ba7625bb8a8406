// test-labels: tsan
#include "common/TMemoLog.h"

#include "platform/ManualGuiLoop.h"
#include "tests/common/LogTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace logtest;

namespace {

// The lines of every file below the folder, without their CR LF.
std::vector<std::string> LinesBelow(const fs::path& folder) {
    std::vector<std::string> lines;
    // Every file below the folder is read, so lines split over renamed or day-named files are all
    // gathered; the iterator's order across files is unspecified, so only order within one file
    // carries meaning.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::istringstream in(ReadBytes(entry.path()));
        for (std::string line; std::getline(in, line);) {
            // getline splits only on LF, so the CR of each CR LF ending is stripped here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    return lines;
}

// The lines without the two blanks that an empty stamp leaves in front of each.
std::vector<std::string> WithoutEmptyStamps(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        // A non-fatal check, so a line that lacks the two blanks is reported and still kept; a
        // line shorter than two characters becomes an empty text.
        EXPECT_EQ(line.compare(0, 2, "  "), 0) << line;
        texts.push_back(line.size() < 2 ? "" : line.substr(2));
    }
    return texts;
}

// Waits until the files below the folder hold the count of lines (the worker writes them).
void WaitForLines(const fs::path& folder, size_t count) {
    // Re-reads every file on each pass and gives up after 3000 × 20 ms = 60 s without failing; the
    // later line-count assertions report a shortfall.
    for (int i = 0; i < 3000 && LinesBelow(folder).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Captures each line the memo adds so the test can check the order of displayed entries after the
// log is gone.
class RecordingView : public MemoLogView {
public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void Clear() override { lines.clear(); }
    std::vector<std::string> lines;
};

// "T<t> <i>" with the two blanks of an empty stamp.
std::string Text(int thread, int index) { return "T" + std::to_string(thread) + " " + std::to_string(index); }

} // namespace

TEST(TMemoLogThreads, EveryLineReachesTheFileInItsWritersOrderWhileTheMemoTicks) {
    struct Case {
        const char* what;
        bool cache;
        int perThread;
    };
    // Logs with the cache on in the case named "worker writes" and with it off in "callers write",
    // with 4 × 5000 = 20000 and 4 × 1000 = 4000 lines in total.
    for (const Case c : {Case{"worker writes", true, 5000}, Case{"callers write", false, 1000}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("memothreads");
        const int threads = 4;
        platform::ManualGuiLoop loop;
        platform::GuiLoopScope scope(loop);
        RecordingView view;
        {
            TMemoLog log;
            log.SetView(&view);
            log.SetLogDate(false);
            log.SetLogTime(false);
            log.SetLogCache(c.cache);
            // Far above either case's total, so the display limit plays no part in the checks.
            log.SetDisplayLines(100000);
            log.SetLogFileName((dir.Path() / "app").string());
            std::atomic<int> done{0};
            std::vector<std::thread> writers;
            for (int t = 0; t < threads; ++t)
                writers.emplace_back([&log, &done, t, &c] {
                    for (int i = 0; i < c.perThread; ++i) log.WriteLog(Text(t, i), 1);
                    ++done;
                });
            // The test's thread is the GUI thread: it serves the display ticks meanwhile.
            loop.RunUntil([&] { return done == threads; }, std::chrono::seconds(120));
            for (std::thread& w : writers) w.join();
            // Waits while the log still exists, since its worker may still be writing after the
            // callers return.
            WaitForLines(dir.Path(), static_cast<size_t>(threads * c.perThread));
            // Extra ticks after the last write, so the memo shows the newest entry that the final
            // check expects.
            loop.RunFor(std::chrono::milliseconds(400));
            // Detaches the view before the log is destroyed at the end of the block.
            log.SetView(nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectEveryWritersLinesInOrder(
            WithoutEmptyStamps(LinesBelow(dir.Path())), threads, c.perThread));
        // The memo skips entries between ticks, never reorders them.
        ASSERT_FALSE(view.lines.empty());
        std::vector<int> last(threads, -1);
        for (const std::string& line : view.lines) {
            // Each memo line is "  T<t> <i>": index 3 is the thread digit (one digit, as threads <
            // 10), and the number starts at index 5, e.g. "  T2 417" gives t = 2, i = 417.
            const int t = line[3] - '0';
            const int i = std::stoi(line.substr(5));
            ASSERT_GT(i, last[t]) << line;
            last[t] = i;
        }
        // The last tick shows the newest entry, the last of some writer.
        EXPECT_EQ(view.lines.back().substr(5), std::to_string(c.perThread - 1));
    }
}

TEST(TMemoLogThreads, TheRepeatFilterCountsEveryTextOfConcurrentCallers) {
    testsupport::TempDir dir("memorepeats");
    const int threads = 4, perThread = 2000;
    {
        TMemoLog log;
        log.SetLogDate(false);
        log.SetLogTime(false);
        log.SetLogCache(false);
        // With the memo off, this test runs no GUI loop.
        log.SetLogToMemo(false);
        log.SetRepeatLogFilter(true);
        log.SetLogFileName((dir.Path() / "app").string());
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i) log.WriteLog("T" + std::to_string(t), 1);
            });
        for (std::thread& w : writers) w.join();
        // Written once after every writer has joined; its expected total of 1 shows it was neither
        // lost nor merged into a repeat count.
        log.WriteLog("end", 1);
    }
    std::map<std::string, long> seen =
        RepeatTotals(WithoutEmptyStamps(LinesBelow(dir.Path())), " [Repeat ");
    // Each thread's text must total 2000 over plain lines and repeat markers together, with no
    // count lost to the races between callers.
    for (int t = 0; t < threads; ++t) EXPECT_EQ(seen["T" + std::to_string(t)], perThread) << t;
    EXPECT_EQ(seen["end"], 1);
}

TEST(TMemoLogThreads, RenamingAndClosingTheFileWhileTheWorkerWritesLosesNoLine) {
    testsupport::TempDir dir("memorename");
    const int threads = 3, perThread = 3000;
    {
        TMemoLog log;
        log.SetLogDate(false);
        log.SetLogTime(false);
        log.SetLogToMemo(false);
        log.SetLogFileName((dir.Path() / "app").string());
        std::atomic<bool> writing{true};
        // Keeps switching the name scheme between by-day and none, resetting the file time and
        // closing the file every 200 µs until the writers finish.
        std::thread changer([&] {
            for (int round = 0; writing; ++round) {
                log.SetLogNameAppendType(round % 2 == 0 ? atByDay : atNone);
                log.SetLogFileTime(Now());
                log.CloseLogFile();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i) log.WriteLog(Text(t, i), 1);
            });
        for (std::thread& w : writers) w.join();
        // Stopped only after every writer has joined, so the renames and closes span all the
        // writes.
        writing = false;
        changer.join();
        WaitForLines(dir.Path(), static_cast<size_t>(threads * perThread));
    }
    // Exactly 3 × 3000 = 9000 lines over all files: none lost and none written twice across the
    // renames.
    EXPECT_EQ(LinesBelow(dir.Path()).size(), static_cast<size_t>(threads * perThread));
}
