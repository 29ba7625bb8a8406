// test-labels: tsan
#include "common/JexThread.h"

#include "platform/Tick.h"
#include "tests/support/NoNewThreads.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kSlack = testsupport::TimingSlack(10);

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What a worker reports to the test; lives outside the worker so it may be read after.
struct Report {
    std::atomic<int> runs{0};
    std::atomic<bool> sawTerminated{false};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> tid{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> release{false};
};

// Polls Terminated, as every worker loop does.
class PollingWorker : public JexThread {
public:
    explicit PollingWorker(Report& report) : report_(report) {}
    ~PollingWorker() override { Shutdown(); }

protected:
    void Execute() override {
        report_.tid = static_cast<uint32_t>(gettid()); // before the run count the test waits on
        ++report_.runs;
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        report_.sawTerminated = true;
    }

private:
    Report& report_;
};

// Ignores Terminated; once released it goes on using its own members for a while.
class OverrunningWorker : public JexThread {
public:
    explicit OverrunningWorker(Report& report) : report_(report) {}
    ~OverrunningWorker() override { Shutdown(); }

protected:
    void Execute() override {
        while (!report_.release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 100; ++i) {
            ++ticks_; // a member: touching it after the object was freed is what must not happen
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        report_.ended = true;
    }

private:
    Report& report_;
    std::atomic<long> ticks_{0};
};

class ThrowingWorker : public JexThread {
protected:
    void Execute() override { throw std::runtime_error("worker failed"); }
};

// Ends by destroying its own object.
class SelfDeletingWorker : public JexThread {
public:
    explicit SelfDeletingWorker(Report& report) : report_(report) {}
    ~SelfDeletingWorker() override { report_.destroyed = true; }

protected:
    void Execute() override {
        Report& report = report_;
        delete this;
        report.ended = true;
    }

private:
    Report& report_;
};

// Does not stop itself in its destructor, against the rule; the base must cope when it was
// never started.
class CarelessWorker : public JexThread {
public:
    explicit CarelessWorker(Report& report) : report_(report) {}

protected:
    void Execute() override { ++report_.runs; }

private:
    Report& report_;
};

} // namespace

TEST(JexThread, StopReturnsPromptlyForAWorkerThatPollsTerminated) {
    // The best of a few rounds, so that a scheduler hiccup under parallel load does not count;
    // none of them may need the sleeping phase.
    long fastest = 1000000;
    for (int round = 0; round < 8; ++round) {
        Report report;
        PollingWorker worker(report);
        EXPECT_NE(worker.GetThreadId(), 0u);
        worker.Start();
        ASSERT_TRUE([&] {
            for (int i = 0; i < 5000 && report.runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return report.runs == 1;
        }());
        EXPECT_EQ(worker.GetThreadId(), report.tid.load()) << "the id is the kernel's id of the worker";
        EXPECT_FALSE(worker.Finished());

        auto start = Clock::now();
        worker.Stop();
        long elapsed = MillisecondsSince(start);
        fastest = std::min(fastest, elapsed);
        EXPECT_LT(elapsed, 100 * kSlack);
        EXPECT_TRUE(report.sawTerminated);
        EXPECT_TRUE(worker.Terminated());
        EXPECT_TRUE(worker.Finished());

        start = Clock::now();
        worker.Stop();
        worker.Start();
        EXPECT_LT(MillisecondsSince(start), 50 * kSlack) << "a second Stop returns at once";
        EXPECT_EQ(report.runs, 1);
    }
    EXPECT_LT(fastest, 5 * kSlack);
}

TEST(JexThread, StopOnAThreadNeverStartedRunsExecuteOnceWhichSeesTerminated) {
    Report report;
    {
        PollingWorker worker(report);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(report.runs, 0) << "created suspended";
        worker.Stop();
        EXPECT_EQ(report.runs, 1);
        EXPECT_TRUE(report.sawTerminated);
    }
    PollingWorker a(report), b(report);
    EXPECT_NE(a.GetThreadId(), b.GetThreadId());
    std::thread other([&] { a.Start(); });
    a.Start();
    other.join();
    a.Stop();
    EXPECT_EQ(report.runs, 2) << "Start from two threads runs Execute once";
}

// A thread that could not be made (here: no address space for its stack) runs nothing, and its
// owner's stop and end wait for nothing.
TEST(JexThread, AThreadThatCouldNotBeMadeRunsNothingAndStopsAtOnce) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    Report report;
    auto worker = testsupport::MadeWithoutThreads<PollingWorker>(report);
    ASSERT_NE(worker, nullptr) << "no limit on threads could be put in force";
    EXPECT_EQ(worker->GetThreadId(), 0u);
    EXPECT_TRUE(worker->Finished());
    const auto start = Clock::now();
    worker->Stop();
    worker.reset();
    EXPECT_LT(MillisecondsSince(start), 50 * kSlack) << "waited out the bound of a thread that never was";
    EXPECT_EQ(report.runs, 0);
}

TEST(JexThread, StopGivesUpOnAWorkerThatIgnoresTerminatedAndDestructionWaitsForIt) {
    Report report;
    auto* worker = new OverrunningWorker(report);
    worker->Start();
    auto start = Clock::now();
    worker->Stop();
    long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 2000); // 100 ms of spinning and 2000 sleeps of at least 1 ms
    EXPECT_LT(elapsed, 5000 * kSlack);
    EXPECT_TRUE(worker->Finished());
    EXPECT_TRUE(worker->Terminated());
    EXPECT_FALSE(report.ended);
    report.release = true;
    delete worker; // must wait for the worker, which still uses the object
    EXPECT_TRUE(report.ended);
}

namespace {
std::atomic<long> wrappedTickReads{0};
// The first read is just below the wrap; every later one has wrapped to 90.
uint32_t WrappedTick() { return wrappedTickReads++ == 0 ? 0xFFFFFFF0u : 90u; }
} // namespace

TEST(JexThread, StopKeepsSpinningWhenTheTickCounterWrapsAndCountsOnFromZero) {
    // After the wrap the start time becomes 0, so 90 ticks have passed and the spin goes on;
    // a plain modular difference (106) would end it and fall back to sleeping.
    Report report;
    OverrunningWorker worker(report);
    worker.Start();
    wrappedTickReads = 0;
    platform::SetTickSource(&WrappedTick);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        report.release = true;
    });
    worker.Stop();
    platform::SetTickSource(nullptr);
    releaser.join();
    EXPECT_TRUE(report.ended) << "Stop returned before the worker did";
    // A plain difference would end the spin at the second read and fall back to sleeping,
    // which reads no tick at all; a loaded machine may let the spin read only a few times.
    EXPECT_GT(wrappedTickReads.load(), 3) << "Stop stopped spinning on the tick count";
}

TEST(JexThread, AnExecuteThatThrowsEndsItsThreadAsIfItHadReturned) {
    ThrowingWorker worker;
    worker.Start();
    for (int i = 0; i < 5000 && !worker.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(worker.Terminated());
}

TEST(JexThread, DestructionOnTheWorkersOwnThreadAndOfANeverStartedCarelessWorker) {
    Report report;
    auto* self = new SelfDeletingWorker(report);
    self->Start();
    for (int i = 0; i < 5000 && !report.ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(report.destroyed);
    EXPECT_TRUE(report.ended);

    Report careless;
    auto start = Clock::now();
    delete new CarelessWorker(careless);
    EXPECT_EQ(careless.runs, 0) << "Execute of a destroyed derived part must not run";
    EXPECT_LT(MillisecondsSince(start), 100 * kSlack);
}
