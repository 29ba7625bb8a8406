#include "platform/LogViewerChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Every test reaches only viewers of its own run.
class LogViewerChannelTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".ch")); }
    void TearDown() override { platform::SetLogViewerAddressSuffix(""); }
};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Bytes Payload(size_t length, unsigned char seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

TEST_F(LogViewerChannelTest, AddressesAreDistinctPerViewerAndHandle) {
    std::string viewer = platform::LogViewerAddress();
    EXPECT_NE(viewer.find(std::to_string(geteuid())), std::string::npos);
    EXPECT_NE(viewer.find("TDebugCenterMainForm"), std::string::npos);
    EXPECT_NE(viewer.find("Jex Systems Debug Center"), std::string::npos);
    EXPECT_EQ(platform::LogViewerHandleAddress(0), "");
    EXPECT_NE(platform::LogViewerHandleAddress(1), platform::LogViewerHandleAddress(2));
    EXPECT_NE(platform::LogViewerHandleAddress(1), viewer);

    // Over-long names stay distinct: two receivers on them do not collide.
    platform::SetLogViewerAddressSuffix(std::string(120, 'x') + "1");
    platform::LogViewerReceiver first(platform::LogViewerAddress());
    platform::SetLogViewerAddressSuffix(std::string(120, 'x') + "2");
    platform::LogViewerReceiver second(platform::LogViewerAddress());
    EXPECT_TRUE(first.IsOpen());
    EXPECT_TRUE(second.IsOpen());
}

TEST_F(LogViewerChannelTest, RecordsArriveWholeOnePerMessage) {
    platform::LogViewerReceiver viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    for (size_t length : {size_t{1}, size_t{132}, size_t{8192}}) {
        Bytes sent = Payload(length, static_cast<unsigned char>(length));
        ASSERT_TRUE(platform::SendToLogViewer(viewer.Address(), sent.data(), sent.size()));
        Bytes received;
        ASSERT_TRUE(viewer.Receive(received, 5000));
        EXPECT_EQ(received, sent);
    }
    Bytes none;
    EXPECT_FALSE(viewer.Receive(none, 20));
}

TEST_F(LogViewerChannelTest, OnlyOneViewerHoldsTheAddress) {
    std::string address = platform::LogViewerAddress();
    {
        platform::LogViewerReceiver viewer(address);
        ASSERT_TRUE(viewer.IsOpen());
        platform::LogViewerReceiver another(address);
        EXPECT_FALSE(another.IsOpen());
        EXPECT_EQ(another.Error(), EADDRINUSE);
    }
    // A viewer started again after the first one ended gets the address.
    platform::LogViewerReceiver restarted(address);
    EXPECT_TRUE(restarted.IsOpen());
}

TEST_F(LogViewerChannelTest, WithoutViewerASendReturnsAtOnce) {
    Bytes record = Payload(8192, 1);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        auto start = Clock::now();
        EXPECT_FALSE(platform::SendToLogViewer(platform::LogViewerAddress(), record.data(), record.size()));
        times.push_back(MillisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[10], 5.0);
    EXPECT_LT(times.back(), 250.0);
}

// A viewer that stops taking records fills its queue; a send then waits for the time-out and the
// record is lost, while the records queued before it are intact.
TEST_F(LogViewerChannelTest, ViewerThatDoesNotReadCostsAtMostTheTimeOut) {
    platform::LogViewerReceiver viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    int blockedAt = -1;
    double blockedMs = 0;
    for (int i = 0; i < 5000 && blockedAt < 0; ++i) {
        Bytes record = Payload(200, static_cast<unsigned char>(i));
        std::string number = std::to_string(i);
        std::copy(number.begin(), number.end(), record.begin());
        record[number.size()] = 0;
        auto start = Clock::now();
        bool sent = platform::SendToLogViewer(viewer.Address(), record.data(), record.size());
        double ms = MillisecondsSince(start);
        if (!sent) {
            blockedAt = i;
            blockedMs = ms;
        }
    }
    ASSERT_GE(blockedAt, 1) << "the viewer's queue never filled";
    EXPECT_GE(blockedMs, 300.0);
    EXPECT_LT(blockedMs, 2000.0);

    std::vector<int> received;
    Bytes record;
    while (viewer.Receive(record, 50)) received.push_back(std::atoi(reinterpret_cast<char*>(record.data())));
    std::vector<int> expected;
    for (int i = 0; i < blockedAt; ++i) expected.push_back(i);
    EXPECT_EQ(received, expected);
}

// The viewer's road stays inside one user's session: records from another user are ignored.
TEST_F(LogViewerChannelTest, RecordsFromAnotherUserAreIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    platform::LogViewerReceiver viewer(platform::LogViewerAddress());
    ASSERT_TRUE(viewer.IsOpen());
    std::string address = viewer.Address();
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        unsigned char byte = 'X';
        _exit(platform::SendToLogViewer(address, &byte, 1) ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "delivered to another user's viewer";

    unsigned char own = 'O';
    ASSERT_TRUE(platform::SendToLogViewer(address, &own, 1));
    Bytes record;
    ASSERT_TRUE(viewer.Receive(record, 5000));
    EXPECT_EQ(record, Bytes{'O'});
}

// Another user who binds this user's viewer address first gets none of its records, and a send
// does not wait for a viewer that never reads: it is not taken for a viewer at all.
TEST_F(LogViewerChannelTest, AnAddressAnotherUserHoldsGetsNoRecordAndHoldsNoSend) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind as another user";
    const std::string address = platform::LogViewerAddress();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(done[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int result = 0;
        {
            platform::LogViewerReceiver squatter(address);
            char byte = 'r';
            if (!squatter.IsOpen() || write(ready[1], &byte, 1) != 1) _exit(3);
            (void)read(done[0], &byte, 1); // until the test is done sending
            Bytes record;
            result = squatter.Receive(record, 0) ? 1 : 0;
        } // its socket file goes with it
        _exit(result);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user could not bind";
    Bytes record = Payload(200, 3);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(platform::SendToLogViewer(address, record.data(), record.size()));
    EXPECT_LT(MillisecondsSince(start), 250.0) << "the sends waited for the other user's socket";
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user received a record";
    close(ready[0]);
}

// A file in the address's place that is no viewer's socket keeps a viewer out, and says so: it is
// not taken for another viewer that runs.
TEST_F(LogViewerChannelTest, AFileInTheAddresssPlaceIsToldFromAViewerThatRuns) {
    const std::string address = platform::LogViewerAddress();
    std::string path;
    {
        platform::LogViewerReceiver probe(address);
        ASSERT_TRUE(probe.IsOpen());
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
            if (entry.path().filename().string().find(address.substr(address.rfind('.'))) != std::string::npos)
                path = entry.path().string();
    }
    ASSERT_FALSE(path.empty()) << "the receiver's socket file was not found";
    ASSERT_TRUE(std::ofstream(path).good());
    platform::LogViewerReceiver viewer(address);
    EXPECT_FALSE(viewer.IsOpen());
    EXPECT_EQ(viewer.Error(), EEXIST);
    std::filesystem::remove(path);
    EXPECT_TRUE(platform::LogViewerReceiver(address).IsOpen());
}

// A viewer that ended without removing its socket file (killed) leaves no trace that keeps the
// next one out.
TEST_F(LogViewerChannelTest, AViewerTakesOverTheSocketFileOfOneThatWasKilled) {
    const std::string address = platform::LogViewerAddress();
    pid_t child = fork();
    if (child == 0) {
        platform::LogViewerReceiver killed(address);
        _exit(killed.IsOpen() ? 0 : 1); // no destructor: the file stays
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    platform::LogViewerReceiver viewer(address);
    ASSERT_TRUE(viewer.IsOpen());
    unsigned char own = 'O';
    ASSERT_TRUE(platform::SendToLogViewer(address, &own, 1));
    Bytes received;
    ASSERT_TRUE(viewer.Receive(received, 5000));
    EXPECT_EQ(received, Bytes{'O'});
}

} // namespace
