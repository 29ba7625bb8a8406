// test-labels: tsan
// A running server (cycle and real links) while another process holds the port table and
// hangs: the server keeps serving its peers, says once which process holds the table, and
// publishes again as soon as the holder lets go. Also: a server whose table name another user
// has taken refuses that table instead of sharing it.
#include "platform/KernelObjectName.h"
#include "platform/KernelObjectTrust.h"
#include "server/OstrelPortTable.h"
#include "server/OstrelPortTableNames.h"
#include "tests/server/FramedSocketTestClasses.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/PipedChild.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"
#include "transport/JexAppEventBusGroup.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using linktest::FramedClient;
using servertest::ServerXml;
using testsupport::TimingSlack;
using testsupport::WaitUntil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The in-process bus stops delivering before the program exits.
class BusEnvironment : public ::testing::Environment {
public:
    void TearDown() override { JexAppEventBusGroup::Shutdown(); }
};
[[maybe_unused]] const auto* const busEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

std::chrono::milliseconds Bound(long ms) { return std::chrono::milliseconds(ms * TimingSlack()); }

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr int kOutput = 120;
constexpr int kInput = 130;

// Whether a peer has received the value for the port.
bool Received(const FramedClient& peer, int port, int value) {
    for (const auto& values : peer.received.Values())
        for (const auto& [p, v] : values)
            if (static_cast<int>(p) == port && static_cast<int>(v) == value) return true;
    return false;
}

class HungTableTest : public servertest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        serverPort = sockettest::UnusedPort();
        PutServerFile(ServerXml{"Passive", "NO",
                                "<Server><Port>" + std::to_string(serverPort) + "</Port></Server>\r\n",
                                {{"DEV1", "OTHERS", 1, {{kInput}}, {{kOutput}}}}});
    }
    // A running server with the links of the application.
    std::unique_ptr<servertest::JexOstrelServer> RunServer() {
        servertest::JexOstrelServer::Options options;
        options.startCycleTimer = true;
        return std::make_unique<servertest::JexOstrelServer>(std::move(options));
    }
    std::unique_ptr<FramedClient> Connect() {
        auto peer = std::make_unique<FramedClient>();
        peer->Connect(serverPort);
        EXPECT_TRUE(WaitUntil([&] { return peer->received.Size() == 1; }, Bound(5000))) << "no first message";
        return peer;
    }

    uint16_t serverPort = 0;
};

TEST_F(HungTableTest, AStoppedHolderFreezesNothingIsNamedOnceAndPublicationResumesAtItsContinue) {
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    auto server = RunServer();
    ASSERT_TRUE(server->HasPortTable());
    auto served = Connect();

    // The holder stores a new input value under the mutex and is stopped while it holds it.
    testsupport::ReadyChild holder("port_table_party",
                                   {"hold-until-cont", name_, std::to_string(kInput), "4321", "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    ASSERT_EQ(kill(holder.Process().Pid(), SIGSTOP), 0);
    const auto stopped = Clock::now();

    // Meanwhile a new peer is served its full set (read without the mutex), the first one stays
    // connected, and nothing is published.
    std::this_thread::sleep_for(1500ms);
    auto newcomer = Connect();
    EXPECT_TRUE(Received(*newcomer, kInput, 4321));
    std::this_thread::sleep_for(5000ms - std::chrono::milliseconds(MsSince(stopped)));
    EXPECT_TRUE(served->IsConnected());
    EXPECT_EQ(served->received.Size(), 1u) << "published while the table was held";

    const auto continued = Clock::now();
    ASSERT_EQ(kill(holder.Process().Pid(), SIGCONT), 0);
    ASSERT_TRUE(WaitUntil([&] { return Received(*served, kInput, 4321); }, Bound(5000)));
    EXPECT_LT(MsSince(continued), 200 * TimingSlack());
    EXPECT_TRUE(Received(*newcomer, kInput, 4321));

    // One line for the whole run, naming the holder.
    int naming = 0;
    for (const auto& line : viewer.Lines()) {
        if (line.text.find("Port table") == std::string::npos) continue;
        ++naming;
        EXPECT_EQ(line.logName, "IOServerLog");
        EXPECT_EQ(line.level, 3);
        EXPECT_NE(line.text.find("process " + std::to_string(holder.Process().Pid()) + " for "), std::string::npos)
            << line.text;
    }
    EXPECT_EQ(naming, 1);
}

TEST_F(HungTableTest, AHolderThatDiesIsTakenOverAtOnce) {
    auto server = RunServer();
    ASSERT_TRUE(server->HasPortTable());
    auto served = Connect();
    testsupport::ReadyChild holder("port_table_party",
                                   {"hold-until-cont", name_, std::to_string(kInput), "77", "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    const auto killed = Clock::now();
    holder.Kill();
    ASSERT_TRUE(WaitUntil([&] { return Received(*served, kInput, 77); }, Bound(5000)));
    EXPECT_LT(MsSince(killed), 500 * TimingSlack());
}

// A server started while a party that outlived the last server holds the table and hangs: the
// start gives up after its bounded wait, says so and names the holder, instead of freezing the
// thread that starts it.
TEST_F(HungTableTest, AStartWhileAStoppedHolderHasTheTableFailsAfterTheBoundedWait) {
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    auto server = RunServer();
    ASSERT_TRUE(server->HasPortTable());
    testsupport::ReadyChild holder("port_table_party",
                                   {"hold-until-cont", name_, std::to_string(kInput), "55", "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    ASSERT_EQ(kill(holder.Process().Pid(), SIGSTOP), 0);
    server.reset();

    const auto start = Clock::now();
    auto starting = std::async(std::launch::async, [&] { return RunServer(); });
    const bool returned = starting.wait_for(Bound(5000)) == std::future_status::ready;
    kill(holder.Process().Pid(), SIGCONT); // lets a start that still waits go on
    ASSERT_TRUE(returned) << "the start waited for the hung holder";
    server = starting.get();
    // As long as a bus open: a live holder on a busy machine may only be waiting for a processor.
    EXPECT_GE(MsSince(start), static_cast<long long>(servertest::JexOstrelServer::kStartLockWaitMs) - 50);
    EXPECT_FALSE(server->HasPortTable());
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Warning! Can not create memory file!");
    const std::string naming = "Port table locked by process " + std::to_string(holder.Process().Pid());
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& line : viewer.Lines())
            if (line.text.find(naming) != std::string::npos) return true;
        return false;
    })) << "the holder is not named";
}

// The table's name taken by another user before the server starts (run as root, by a real
// second user; otherwise planted by this user and checked as if by another).
TEST_F(HungTableTest, ATableFilePlantedByAnotherUserIsRefusedAndLeftAsItWas) {
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    const std::string mapping = ostrel::OstrelPortTableNames::For(name_).mapping;
    const std::string path = platform::KernelObjectName::FilePath(platform::KernelObjectKind::SharedMemory, mapping);
    const std::string guard = platform::KernelObjectName::GuardPath(platform::KernelObjectKind::SharedMemory, mapping);
    bool realUser = false;
    std::unique_ptr<testsupport::PipedChild> planter;
    if (geteuid() == 0) {
        planter = std::make_unique<testsupport::PipedChild>("kernel_objects",
                                                            std::vector<std::string>{"plant", path, "666", "65534", "65534", "1"});
        realUser = planter->ReadLine(10s) == "ready";
    }
    if (!realUser) {
        planter = std::make_unique<testsupport::PipedChild>("kernel_objects",
                                                            std::vector<std::string>{"plant", path, "666", "-", "-", "1"});
        ASSERT_EQ(planter->ReadLine(10s), "ready");
    }
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    std::unique_ptr<servertest::JexOstrelServer> server;
    {
        std::unique_ptr<platform::KernelObjectTrust::ScopedIdentity> pretend;
        if (!realUser) pretend = std::make_unique<platform::KernelObjectTrust::ScopedIdentity>(
                           platform::KernelObjectTrust::Identity{geteuid() + 1000, {getegid() + 1000}});
        const auto start = Clock::now();
        server = RunServer();
        EXPECT_LT(MsSince(start), 5000);
    }
    EXPECT_FALSE(server->HasPortTable());
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Warning! Can not create memory file!");
    auto reasonLines = [&] {
        std::vector<testsupport::LogLine> found;
        for (const auto& line : viewer.Lines())
            if (line.text.find("Kernel object \"" + mapping + "\"") != std::string::npos) found.push_back(line);
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return !reasonLines().empty(); }));
    for (const auto& line : reasonLines()) {
        EXPECT_EQ(line.logName, "IOServerLog");
        EXPECT_NE(line.text.find("owned by uid " + std::to_string(before.st_uid) + ", group " +
                                 std::to_string(before.st_gid) + "; mode 0666"),
                  std::string::npos)
            << line.text;
    }
    server.reset();

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(testsupport::ReadBytes(path), "planted");
    planter->Kill();
    std::filesystem::remove(path);
    std::filesystem::remove(guard);
}

} // namespace
