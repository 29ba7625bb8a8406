// test-labels: tsan
// A bounded wait for a named mutex that another process holds: it lasts the time asked, counted
// on the monotonic clock, whatever the wall clock does meanwhile, and a holder that died hands
// the mutex over at once. The waiter is a helper process; one that is to see the wall clock
// stepped runs with the realtime_shift library preloaded.
#include "platform/NamedMutex.h"
#include "tests/support/PipedChild.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::TimingSlack;
const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

// Sets environment variables for the children started while it lives; restores them after.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A helper that locks the mutex with the time-out and reports how that went. With a shift it sees
// the wall clock that many seconds ahead (negative: behind) of the system's.
std::unique_ptr<testsupport::PipedChild> StartWaiter(const std::string& name, uint32_t timeoutMs, long shiftSeconds) {
    const std::vector<std::string> args{"mutex-wait", name, std::to_string(timeoutMs)};
    if (shiftSeconds == 0) return std::make_unique<testsupport::PipedChild>("kernel_objects", args);
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // The address sanitizer refuses to start behind a preloaded library unless told not to check.
    const std::string withPreload =
        (asanOptions && *asanOptions ? std::string(asanOptions) + ":" : std::string()) + "verify_asan_link_order=0";
    ScopedEnvironment environment({{"LD_PRELOAD", testsupport::HelperPath("librealtime_shift.so")},
                                   {"OSTREL_REALTIME_SHIFT", std::to_string(shiftSeconds)},
                                   {"ASAN_OPTIONS", withPreload}});
    return std::make_unique<testsupport::PipedChild>("kernel_objects", args);
}

} // namespace

TEST(NamedMutex, ABoundedWaitLastsItsTimeWhateverTheWallClockDoesAndADeadHolderHandsOver) {
    struct Case {
        const char* what;
        long shiftSeconds; // of the waiter's wall clock
        bool holderDies;   // before the waiter starts
        const char* result;
        long minMs;
    };
    const Case cases[] = {
        // The deadline lies 5 s later on the wall clock than it should: as if the clock was
        // stepped back 5 s right after the waiter took it.
        {"wall clock stepped back", 5, false, "TimedOut", 200},
        // The deadline lies an hour in the past on the wall clock.
        {"wall clock stepped forward", -3600, false, "TimedOut", 200},
        {"holder died", 0, true, "Abandoned", 0},
    };
    const long maxMs = 1000 * TimingSlack(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string unique = testsupport::UniqueName("mtx_bounded");
        const std::string name = "Global\\" + unique;
        testsupport::KernelObjectSweep sweep(unique); // what the killed holder left
        // Kept open here, so that the mutex outlives a holder that dies.
        platform::NamedMutex mutex;
        ASSERT_TRUE(mutex.Create(name, &kEveryone));
        testsupport::ReadyChild holder("kernel_objects", {"mutex-hold", name, "{ready}"});
        ASSERT_TRUE(holder.WaitReady());
        if (c.holderDies) {
            holder.Kill();
            ASSERT_EQ(holder.Wait(), 128 + SIGKILL);
        }

        auto waiter = StartWaiter(name, 200, c.shiftSeconds);
        const std::optional<std::string> line = waiter->ReadLine();
        ASSERT_TRUE(line.has_value()) << "the waiter reported nothing";
        std::istringstream report(*line);
        std::string result;
        long tookMs = -1;
        report >> result >> tookMs;
        EXPECT_EQ(result, c.result) << *line;
        EXPECT_GE(tookMs, c.minMs) << *line;
        EXPECT_LT(tookMs, maxMs) << *line;
        EXPECT_EQ(waiter->Wait(), 0);
    }
}
