// test-labels: tsan
#include "transport/MmfJexDebugCenterLogger.h"

#include "common/DebugCenterRecord.h"
#include "platform/LogViewerChannel.h"
#include "platform/ProgramFile.h"
#include "platform/SharedMemory.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// The program file every log line of this test program names, set before the first line.
const std::string& ProbeName() {
    // A function-local static is set up once, even with several threads, so every test in this
    // program sees the same name; it is unique so that lines from parallel runs can be told apart.
    static const std::string name = testsupport::UniqueName("LogProbe") + ".exe";
    return name;
}

// Its SetUp runs before any test, so the program file is overridden before the first log line,
// which ProgramNameIsFixedByTheFirstCall relies on.
class ProgramFileEnvironment : public ::testing::Environment {
public:
    void SetUp() override { platform::SetProgramFileOverride("/opt/ostrel/bin/" + ProbeName()); }
};
// Being a namespace-scope initialiser, it registers the environment before the tests run;
// googletest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const programFileEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramFileEnvironment);

using Line = testsupport::LogLine;
using TestViewer = testsupport::LogViewerRecorder;

class DebugCenterLogTest : public ::testing::Test {
protected:
    // Each test gets its own viewer address, so parallel runs do not see each other's lines;
    // TearDown sets the suffix back to empty.
    void SetUp() override { platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".log")); }
    void TearDown() override { platform::SetLogViewerAddressSuffix(""); }
};

struct OverloadCase {
    const char* name;
    std::function<void()> call;
    std::string logName;
    std::string text;
    int level;
};

TEST_F(DebugCenterLogTest, EveryOverloadSendsOneRecordWithTheProgramName) {
    TestViewer viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    // The expected values show how input is normalised: null text or log name gives an empty
    // string, level 259 arrives as 3 and -1 as 255 (the low byte: 259 = 256 + 3, -1 is 0xFF), and
    // a 45-character log name is cut to 30.
    const std::vector<OverloadCase> cases = {
        {"StandardStrings", [] { DebugCenterLog(std::string("IOServerLog"), std::string("Server started"), 3); },
         "IOServerLog", "Server started", 3},
        {"CStrings", [] { DebugCenterLog("IOTrace", "00001:00FF ", 1); }, "IOTrace", "00001:00FF ", 1},
        {"NullText", [] { DebugCenterLog("IOTrace", static_cast<const char*>(nullptr), 5); }, "IOTrace", "", 5},
        {"NullLogName", [] { DebugCenterLog(static_cast<const char*>(nullptr), "x", 5); }, "", "x", 5},
        {"Level259", [] { DebugCenterLog(std::string("L"), "y", 259); }, "L", "y", 3},
        {"LevelMinusOne", [] { DebugCenterLog("L", std::string("z"), -1); }, "L", "z", 255},
        {"LongLogName", [] { DebugCenterLog(std::string(45, 'n'), "w", 1); }, std::string(30, 'n'), "w", 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].call();
        // The viewer keeps every line from earlier cases, so it waits for i + 1 lines and checks
        // the newest.
        std::vector<Line> lines = viewer.WaitFor(i + 1, std::chrono::seconds(5));
        ASSERT_EQ(lines.size(), i + 1);
        const Line& line = lines.back();
        EXPECT_EQ(line.source, ProbeName());
        EXPECT_EQ(line.logName, cases[i].logName);
        EXPECT_EQ(line.level, cases[i].level);
        EXPECT_EQ(line.text, cases[i].text);
        // A record is a fixed 132 bytes plus its text: "Server started" (14 characters) gives 146.
        EXPECT_EQ(line.length, 132 + cases[i].text.size());
    }
}

TEST_F(DebugCenterLogTest, ManyThreadsLoggingAtOnceLoseNoLine) {
    TestViewer viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    // The latch releases all eight threads together so their calls overlap as much as possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &start] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i)
                DebugCenterLog("Load", "thread " + std::to_string(t) + " line " + std::to_string(i), 1);
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<Line> lines = viewer.WaitFor(kThreads * kLines);
    std::set<std::string> texts;
    for (const Line& line : lines) {
        EXPECT_EQ(line.source, ProbeName());
        texts.insert(line.text);
    }
    EXPECT_EQ(lines.size(), size_t{kThreads * kLines});
    // Each text is unique (thread and line number), so 800 distinct texts show that no line was
    // lost or sent twice.
    EXPECT_EQ(texts.size(), size_t{kThreads * kLines});
}

// The name is taken once; threads that log for the first time together all carry it, and a
// program file renamed later does not change it.
TEST_F(DebugCenterLogTest, ProgramNameIsFixedByTheFirstCall) {
    TestViewer viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    constexpr int kThreads = 8;
    // All eight threads make their very first log call together, the case where the program name
    // is taken.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&start] {
            start.arrive_and_wait();
            DebugCenterLog("First", "first line", 1);
        });
    for (auto& thread : threads) thread.join();

    // The override is put back right after, so later tests still name ProbeName.
    platform::SetProgramFileOverride("/opt/ostrel/bin/Renamed.exe");
    DebugCenterLog("Later", "after the rename", 1);
    platform::SetProgramFileOverride("/opt/ostrel/bin/" + ProbeName());

    std::vector<Line> lines = viewer.WaitFor(kThreads + 1);
    ASSERT_EQ(lines.size(), size_t{kThreads + 1});
    // All nine lines, the one logged after the rename included, must carry the first name.
    for (const Line& line : lines) EXPECT_EQ(line.source, ProbeName()) << line.logName;
}

TEST_F(DebugCenterLogTest, WithoutViewerALogCallReturnsAtOnce) {
    std::vector<double> times;
    // 21 calls with a 9000-character text: the median (times[10], after sorting) must be below 5
    // ms and the slowest below 250 ms, so a few slow calls do not fail the test.
    std::string text(9000, 't');
    for (int i = 0; i < 21; ++i) {
        auto start = Clock::now();
        DebugCenterLog("NoViewer", text, 3);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[10], 5.0);
    EXPECT_LT(times.back(), 250.0);
}

// Route 0 is the viewer found by class and title; so is every route number but 1 and 2.
TEST_F(DebugCenterLogTest, RoutesOtherThanOneAndTwoReachTheViewerFoundByName) {
    TestViewer viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    MmfJexDebugCenterLogger logger(testsupport::UniqueName("Global\\block"),
                                   testsupport::UniqueName("Global\\mutex"));
    // 0, 7 and -1 are all expected at the viewer found by name, in the order they were sent.
    const int routes[] = {0, 7, -1};
    for (int route : routes) logger.Send("src.exe", "Route", 3, "route " + std::to_string(route), route);
    std::vector<Line> lines = viewer.WaitFor(3, std::chrono::seconds(5));
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].source, "src.exe");
        EXPECT_EQ(lines[i].text, "route " + std::to_string(routes[i]));
    }
}

// Handle 77, for example, is written as the bytes 77, 0, 0, 0.
void PublishHandle(platform::SharedMemory& block, uint32_t handle) {
    // Little-endian in the first 4 bytes, as the viewer writes it.
    unsigned char* bytes = static_cast<unsigned char*>(block.Data());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(handle >> (8 * i));
}

// Route 1 reaches the viewer whose handle the shared block holds, whichever side made the
// block; handle 0 and a stale handle lose the line.
TEST_F(DebugCenterLogTest, RouteOneFollowsThePublishedHandle) {
    TestViewer byName(platform::LogViewerAddress());
    // A viewer at the address for handle 77; byName must get no line from route 1.
    TestViewer byHandle(platform::LogViewerHandleAddress(77));
    ASSERT_TRUE(byName.IsOpen());
    ASSERT_TRUE(byHandle.IsOpen());
    for (bool viewerMakesBlock : {false, true}) {
        SCOPED_TRACE(viewerMakesBlock ? "viewer makes the block" : "logger makes the block");
        const std::string blockName = testsupport::UniqueName("Global\\_JEX_DEBUG_CENTER_MMF_FILE_");
        MmfJexDebugCenterLogger logger(blockName, testsupport::UniqueName("Global\\_JEX_DEBUG_CENTER_MMF_FILE_MUTEX_"));
        platform::SharedMemory block;
        if (viewerMakesBlock) {
            // A 10-byte block, of which the first 4 bytes hold the handle.
            ASSERT_TRUE(block.Create(blockName, 10));
        } else {
            // This send, with no block yet, is expected to make the block the Open below finds;
            // its line is lost because no handle is published.
            logger.Send("src.exe", "R1", 1, "lost: no handle yet", 1);
            ASSERT_TRUE(block.Open(blockName, 10)) << "the logger made the block";
        }
        // byHandle keeps the lines of the earlier pass, so only the ones after this count are
        // checked.
        const size_t before = byHandle.Count();
        struct Step {
            uint32_t handle;
            const char* text;
            bool arrives;
        };
        const Step steps[] = {
            {0, "lost: handle 0", false},
            {77, "published", true},
            {78, "lost: stale handle", false},
            {77, "published again", true},
        };
        for (const Step& step : steps) {
            PublishHandle(block, step.handle);
            auto start = Clock::now();
            logger.Send("src.exe", "R1", 1, step.text, 1);
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Every send returns within 250 ms, whether its line arrives or is lost.
            EXPECT_LT(ms, 250.0) << step.text;
        }
        // Only the two steps with handle 77 arrive, in order.
        std::vector<Line> lines = byHandle.WaitFor(before + 2, std::chrono::seconds(5));
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before].text, "published");
        EXPECT_EQ(lines[before + 1].text, "published again");
        EXPECT_EQ(lines[before + 1].logName, "R1");
    }
    // Route 1 never falls back to the viewer found by name, not even when its line is lost.
    EXPECT_EQ(byName.Count(), 0u);
}

// A stand-in for the byte bus of route 2.
struct FakeBusState {
    std::mutex lock;
    int factoryCalls = 0;
    int made = 0;
    int destroyed = 0;
    // refuse makes the factory return null; throwNext makes the next SendMessage throw once and
    // then clears itself.
    bool refuse = false;
    bool throwNext = false;
    struct Message {
        std::string channelId, messageId;
        Bytes bytes;
    };
    std::vector<Message> messages;
};
FakeBusState fakeBus;

class FakeBus : public DebugCenterBusSender {
public:
    ~FakeBus() override {
        std::lock_guard<std::mutex> guard(fakeBus.lock);
        ++fakeBus.destroyed;
    }
    void SendMessage(const std::string& channelId, const std::string& messageId,
                     const unsigned char* buffer, int length) override {
        std::lock_guard<std::mutex> guard(fakeBus.lock);
        if (fakeBus.throwNext) {
            fakeBus.throwNext = false;
            throw std::runtime_error("bus broken");
        }
        fakeBus.messages.push_back({channelId, messageId, Bytes(buffer, buffer + length)});
    }
};

// factoryCalls counts every call, while made counts only the calls that returned a bus.
std::unique_ptr<DebugCenterBusSender> MakeFakeBus() {
    std::lock_guard<std::mutex> guard(fakeBus.lock);
    ++fakeBus.factoryCalls;
    if (fakeBus.refuse) return nullptr;
    ++fakeBus.made;
    return std::make_unique<FakeBus>();
}

// The bus is made at first use, kept, and dropped when a send throws; the next line makes a new
// one.
TEST_F(DebugCenterLogTest, RouteTwoSendsOverTheByteBus) {
    // The factory setting is shared by the whole process, so it is set before the logger is made
    // and cleared after the logger is gone.
    MmfJexDebugCenterLogger::SetBusFactory(&MakeFakeBus);
    {
        MmfJexDebugCenterLogger logger(testsupport::UniqueName("Global\\block"),
                                       testsupport::UniqueName("Global\\mutex"));
        // Each row gives the switches for one line and the totals expected after it, counted from
        // the start of the test.
        struct Step {
            bool refuse, throwNext;
            int factoryCalls, made, destroyed;
            size_t messages;
        };
        const Step steps[] = {
            {true, false, 1, 0, 0, 0},  // no bus could be made: the line is lost
            {false, false, 2, 1, 0, 1}, // made now
            {false, false, 2, 1, 0, 2}, // kept
            {false, true, 2, 1, 1, 2},  // a send that throws drops the bus
            {false, false, 3, 2, 1, 3}, // and the next line makes a new one
        };
        int index = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(index);
            {
                std::lock_guard<std::mutex> guard(fakeBus.lock);
                fakeBus.refuse = step.refuse;
                fakeBus.throwNext = step.throwNext;
            }
            logger.Send("src.exe", "BusLog", 3, "line " + std::to_string(index++), 2);
            std::lock_guard<std::mutex> guard(fakeBus.lock);
            EXPECT_EQ(fakeBus.factoryCalls, step.factoryCalls);
            EXPECT_EQ(fakeBus.made, step.made);
            EXPECT_EQ(fakeBus.destroyed, step.destroyed);
            EXPECT_EQ(fakeBus.messages.size(), step.messages);
        }
        std::lock_guard<std::mutex> guard(fakeBus.lock);
        ASSERT_EQ(fakeBus.messages.size(), 3u);
        DebugCenterRecord expected;
        expected.Build("src.exe", "BusLog", 3, "line 4");
        EXPECT_EQ(fakeBus.messages.back().channelId, "JexDebugCenter");
        EXPECT_EQ(fakeBus.messages.back().messageId, "Log");
        EXPECT_EQ(fakeBus.messages.back().bytes, Bytes(expected.bytes, expected.bytes + expected.length));
    }
    // Cleared so that later tests do not send through the fake.
    MmfJexDebugCenterLogger::SetBusFactory(nullptr);
}

} // namespace
