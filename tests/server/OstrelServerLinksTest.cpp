// test-labels: tsan
// Servers linked over loopback, each a process of its own running the server object with the
// links it makes in the application. The test process is the other parties: the device program
// of the master's devices (attached to its table, or at the end of a device bus), a client of
// the mirror (attached to its table), and peers that speak the link's frames.
#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelPortTable.h"
#include "tests/server/FramedSocketTestClasses.h"
#include "tests/server/LinkFrameTestSupport.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"
#include "transport/JexMmfEventBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using linktest::FramedClient;
using ostrel::OstrelPortTable;
using ostrel::PublishRule;
using servertest::Device;
using servertest::Range;
using servertest::ServerLog;
using servertest::ServerProcess;
using servertest::ServerSettings;
using servertest::ServerXml;
using testsupport::TimingSlack;
using testsupport::WaitUntil;
namespace pt = ostrel::port_table;

std::chrono::milliseconds Bound(long ms) { return std::chrono::milliseconds(ms * TimingSlack()); }

// A loopback port nothing listens on now.
uint16_t FreePort() {
    sockettest::Plain probe;
    return probe.Listen();
}

uint64_t Now() { return platform::GetTickCount64Bit(); }

// The end of a device bus, where the server forwards the device's block requests.
class DeviceBusEnd {
public:
    explicit DeviceBusEnd(const std::string& busId) {
        bus_.SetMmfEventId(busId);
        bus_.SetMaster(false);
        bus_.SetOnMessageReceived([this](platform::Component*, const std::string&, const std::string& messageId, JexXmlItem& body) {
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(messageId + "/" + std::to_string(ostrel::ReadU4Field(body, "Port")));
        });
        bus_.Open();
    }
    std::vector<std::string> Received() const {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    JexMmfEventBus bus_;
};

JexXmlItem BlockWrite(uint32_t deviceId, uint32_t port, uint32_t wordLength, size_t dataBytes) {
    return servertest::SetRequest(deviceId, port, wordLength, std::string(dataBytes, '\x01'));
}

// The master's device 1 owns input 10 and outputs 20, 50, 100..104, 120 and 130; device 2
// outputs 200..202. The mirror configures the same but 130.
std::vector<Device> MasterDevices() {
    return {{"DEV1", "DCON", 1, {{10}}, {{20}, {50}, {100, 5}, {120}, {130}}}, {"DEV2", "DCON", 2, {}, {{200, 3}}}};
}
std::vector<Device> MirrorDevices() {
    return {{"DEV1", "DCON", 1, {{10}}, {{20}, {50}, {100, 5}, {120}}}, {"DEV2", "DCON", 2, {}, {{200, 3}}}};
}

TEST(OstrelServerLinksTest, APeerOfAServerReceivesEveryConfiguredValueInOneMessage) {
    const uint16_t port = FreePort();
    ServerProcess master("LMASTER", ServerXml{"Passive", "NO", ServerSettings(port), {{"DEV1", "DCON", 1, {{10}}, {{20}}}}});
    master.Start();
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(master.Name(), 1));
    // A peer there before the value sees the server's publication of it: after that the value
    // comes to a new peer with the full set alone.
    FramedClient earlier;
    earlier.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return earlier.received.Size() == 1; }, Bound(5000)));
    device.Publish({{10, 3}}, Now(), PublishRule::Device);
    ASSERT_TRUE(WaitUntil([&] { return earlier.received.Size() == 2; }, Bound(5000)));
    EXPECT_EQ(earlier.received.Values().back(), (OstrelPortValues{{10, 3}}));

    FramedClient peer;
    peer.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 1; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.received.Values(), (std::vector<OstrelPortValues>{{{10, 3}, {20, 0}}}));
}

class OstrelServerLinksMirrorTest : public testing::Test {
protected:
    void SetUp() override {
        const uint16_t masterPort = FreePort();
        master = std::make_unique<ServerProcess>("LMASTER", ServerXml{"Passive", "NO", ServerSettings(masterPort), MasterDevices()});
        const std::string client = "<Client><ServerAddr>127.0.0.1</ServerAddr><Port>" + std::to_string(masterPort) +
                                   "</Port></Client>\r\n";
        mirror = std::make_unique<ServerProcess>("LMIRROR", ServerXml{"ACTIVE", "NO", client + ServerSettings(FreePort()), MirrorDevices()});
        master->Start();
        mirror->Start();
        ASSERT_TRUE(masterDevice.Attach(master->Name(), 1));
        ASSERT_TRUE(masterView.Attach(master->Name()));
        ASSERT_TRUE(mirrorClient.Attach(mirror->Name()));
    }

    std::unique_ptr<ServerProcess> master;
    std::unique_ptr<ServerProcess> mirror;
    OstrelPortTable masterDevice; // the device program of DEV1
    OstrelPortTable masterView;
    OstrelPortTable mirrorClient; // a client program of the mirror
};

TEST_F(OstrelServerLinksMirrorTest, ARequestOnTheMirrorIsCarriedOutByTheMastersDeviceAndTheMastersValuesComeBack) {
    // The master's values reach the mirror's inputs too; a port the mirror lacks is ignored.
    masterDevice.Publish({{10, 42}, {130, 5}}, Now(), PublishRule::Device);
    ASSERT_TRUE(WaitUntil([&] { return mirrorClient.CurrentValue(10) == 42; }, Bound(5000)));
    EXPECT_EQ(mirrorClient.CurrentValue(130), 0);
    EXPECT_EQ(mirrorClient.Descriptor(130), 0);

    ASSERT_TRUE(mirrorClient.Request(120, 7, false, true));
    ASSERT_TRUE(WaitUntil([&] { return masterView.SetFlag(120) == pt::kFlagRequested; }, Bound(5000)));
    EXPECT_EQ(masterView.RequestedValue(120), 7);
    EXPECT_EQ(mirrorClient.SetFlag(120), pt::kFlagTaken);
    EXPECT_EQ(mirrorClient.CurrentValue(120), 0);

    const ostrel::PortValueMap taken = masterDevice.TakeRequests(Now());
    EXPECT_EQ(taken, (ostrel::PortValueMap{{120, 7}}));
    masterDevice.Publish(taken, Now(), PublishRule::Device);
    ASSERT_TRUE(WaitUntil([&] { return mirrorClient.CurrentValue(120) == 7 && mirrorClient.SetFlag(120) == pt::kFlagIdle; },
                          Bound(5000)));
}

TEST_F(OstrelServerLinksMirrorTest, TheMastersDemoDeviceProgramCarriesOutARequestMadeOnTheMirror) {
    const std::filesystem::path program = master->BinFolder() / "OstrelDemoDevice";
    std::filesystem::copy_file(testsupport::ToolPath("OstrelDemoDevice"), program);
    testsupport::ChildProcess demo(program.string(), {"DEV1"});
    ASSERT_TRUE(mirrorClient.Request(120, 7, false, true));
    ASSERT_TRUE(WaitUntil([&] { return mirrorClient.CurrentValue(120) == 7 && mirrorClient.SetFlag(120) == pt::kFlagIdle; },
                          Bound(5000)));
    EXPECT_EQ(masterView.CurrentValue(120), 7);
    EXPECT_EQ(masterView.RequestedValue(120), 7);
    demo.Kill(SIGTERM);
    EXPECT_EQ(demo.Wait(Bound(10000)), 0);
}

TEST_F(OstrelServerLinksMirrorTest, AfterTheMastersRestartTheMirrorReceivesTheFullSetWithinFiveSeconds) {
    masterDevice.Publish({{20, 9}}, Now(), PublishRule::Device);
    ASSERT_TRUE(WaitUntil([&] { return mirrorClient.CurrentValue(20) == 9; }, Bound(5000)));

    masterDevice.Close();
    masterView.Close();
    master->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The master comes back with 20 at 0. Its publications only carry changes, so only the full
    // set of a new connection brings that 0 to the mirror.
    master->Start();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return mirrorClient.CurrentValue(20) == 0; }, Bound(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - back, Bound(5000));
}

class OstrelServerLinksServingTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string subServer = "<SubServers><SubServer><Port>" + std::to_string(subPort) +
                                      "</Port><Channels><Channel PortNo=\"100\" Extension=\"5\"/></Channels>"
                                      "</SubServer></SubServers>\r\n";
        master = std::make_unique<ServerProcess>("LMASTER", ServerXml{"Passive", "NO", ServerSettings(port) + subServer, MasterDevices()});
        master->Start();
        ASSERT_TRUE(device.Attach(master->Name(), 1));
        ASSERT_TRUE(view.Attach(master->Name()));
    }

    const uint16_t port = FreePort();
    const uint16_t subPort = FreePort();
    std::unique_ptr<ServerProcess> master;
    OstrelPortTable device;
    OstrelPortTable view;
};

TEST_F(OstrelServerLinksServingTest, ASubServerSocketSendsOnlyItsChannelsAndTakesNothingOutsideThem) {
    DeviceBusEnd bus(ostrel::DeviceBusId(master->Name(), "DEV1"));
    FramedClient peer;
    peer.Connect(subPort);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 1; }, Bound(5000)));
    EXPECT_EQ(peer.received.Values()[0].size(), 13u) << "a new peer still receives every configured port";

    device.Publish({{50, 1}, {101, 2}}, Now(), PublishRule::Device);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 2; }, Bound(5000)));
    EXPECT_EQ(peer.received.Values()[1], (OstrelPortValues{{101, 2}}));
    device.Publish({{50, 3}}, Now(), PublishRule::Device);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 3; }, Bound(5000)));
    EXPECT_EQ(peer.received.Values()[2], OstrelPortValues{}) << "a change outside the channels still sends a message";

    peer.PostMessage(linktest::PortMessage({{50, 9}, {101, 4}}));
    ASSERT_TRUE(WaitUntil([&] { return view.SetFlag(101) == pt::kFlagRequested; }, Bound(5000)));
    EXPECT_EQ(view.SetFlag(50), pt::kFlagIdle);
    // Both ends are device 1's: the routing would take it, but it reaches outside the channels.
    peer.PostMessage(BlockWrite(1, 50, 51, 102));
    peer.PostMessage(BlockWrite(1, 100, 5, 10));
    ASSERT_TRUE(WaitUntil([&] { return !bus.Received().empty(); }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(bus.Received(), std::vector<std::string>{"BinarySetRequest/100"});
    EXPECT_EQ(view.SetFlag(50), pt::kFlagIdle);
    for (int p = 100; p <= 104; ++p) EXPECT_EQ(view.SetFlag(p), pt::kFlagBlockWrite) << p;
}

TEST_F(OstrelServerLinksServingTest, APeersBlockWriteMarksItsPortsAndReachesTheOwningDevicesBus) {
    DeviceBusEnd bus(ostrel::DeviceBusId(master->Name(), "DEV2"));
    FramedClient peer;
    peer.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 1; }, Bound(5000)));
    peer.PostMessage(BlockWrite(2, 200, 0, 6));
    peer.PostMessage(BlockWrite(2, 200, 3, 5));
    peer.PostMessage(BlockWrite(2, 200, 3, 6));
    ASSERT_TRUE(WaitUntil([&] { return !bus.Received().empty(); }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(bus.Received(), std::vector<std::string>{"BinarySetRequest/200"});
    for (int p = 200; p <= 202; ++p) EXPECT_EQ(view.SetFlag(p), pt::kFlagBlockWrite) << p;
}

// A server whose port another program holds says so in its log at once, and listens as soon as
// the port is free.
TEST(OstrelServerLinksLogTest, APortInUseIsWarnedOfInTheServerLogWithinASecondAndListenedOnOnceFree) {
    ServerLog log;
    sockettest::Plain holder;
    const uint16_t port = holder.Listen();
    ASSERT_NE(port, 0);
    ServerProcess server("LLOG", ServerXml{"Passive", "NO", ServerSettings(port), {{"DEV1", "DCON", 1, {{10}}, {{20}}}}},
                         log.Suffix());
    server.Start();
    const auto ready = std::chrono::steady_clock::now();
    const std::string warning = "Warning! Port " + std::to_string(port) + " could not be listened on (Address already in use); trying again.";
    ASSERT_TRUE(WaitUntil([&] { return log.Count(warning) == 1; }, Bound(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - ready, Bound(1000));

    holder.Close();
    FramedClient peer;
    peer.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.Size() == 1; }, Bound(5000)));
    EXPECT_EQ(log.Count(warning), 1u) << "one warning for the whole run of failures";
}

// A mirror whose master does not listen says so in its log, once.
TEST(OstrelServerLinksLogTest, AMasterThatCannotBeReachedIsWarnedOfInTheMirrorsLog) {
    ServerLog log;
    const testsupport::ClosedPort closed;
    const uint16_t masterPort = closed.Port();
    const std::string client =
        "<Client><ServerAddr>127.0.0.1</ServerAddr><Port>" + std::to_string(masterPort) + "</Port></Client>\r\n";
    ServerProcess mirror("LLOG", ServerXml{"ACTIVE", "NO", client + ServerSettings(FreePort()), MirrorDevices()},
                         log.Suffix());
    mirror.Start();
    const std::string warning = "Warning! Connection to 127.0.0.1:" + std::to_string(masterPort) + " failed (";
    ASSERT_TRUE(WaitUntil([&] { return log.Count(warning) == 1; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // two more tries
    EXPECT_EQ(log.Count(warning), 1u);
}

// A sub-server whose only channel lies outside the table ("PortNo" -5) serves nothing: a peer
// connected to it receives nothing, and its requests change nothing.
TEST(OstrelServerLinksServingNothingTest, ASubServerWhoseChannelsLeaveTheTableSendsNothingAndTakesNoRequest) {
    const uint16_t port = FreePort();
    const uint16_t subPort = FreePort();
    const std::string subServer = "<SubServers><SubServer><Port>" + std::to_string(subPort) +
                                  "</Port><Channels><Channel PortNo=\"-5\" Extension=\"1\"/></Channels>"
                                  "</SubServer></SubServers>\r\n";
    ServerProcess master("LMASTER", ServerXml{"Passive", "NO", ServerSettings(port) + subServer, MasterDevices()});
    master.Start();
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(master.Name(), 1));
    OstrelPortTable view;
    ASSERT_TRUE(view.Attach(master.Name()));
    DeviceBusEnd bus(ostrel::DeviceBusId(master.Name(), "DEV1"));

    FramedClient nothing;
    nothing.Connect(subPort);
    ASSERT_TRUE(WaitUntil([&] { return nothing.IsConnected(); }, Bound(5000)));
    FramedClient served;
    served.Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return served.received.Size() == 1; }, Bound(5000)));

    nothing.PostMessage(linktest::PortMessage({{20, 9}, {101, 4}}));
    nothing.PostMessage(BlockWrite(1, 100, 5, 10));
    device.Publish({{10, 1}, {101, 2}}, Now(), PublishRule::Device);
    // The server's cycle has published the change to the port that serves.
    ASSERT_TRUE(WaitUntil([&] { return served.received.Size() == 2; }, Bound(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(nothing.received.Size(), 0u);
    for (int p : {20, 100, 101, 102, 103, 104}) EXPECT_EQ(view.SetFlag(p), pt::kFlagIdle) << p;
    EXPECT_TRUE(bus.Received().empty());
}

} // namespace
