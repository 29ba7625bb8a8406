// test-labels: tsan
// Routing of block requests with real processes: a client program sends on the server bus, two
// device programs listen on their device buses, and the server routes in between, in PASSIVE
// mode, in simulation mode and in ACTIVE mode (where the master link is a recording stand-in).
#include "tests/server/ServerTestSupport.h"

#include "server/OstrelPortTable.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/ReadyChild.h"
#include "tests/transport/MmfBusTestKit.h"
#include "transport/JexAppEventBus.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace servertest;
using ostrel::OstrelPortTable;

enum class Mode { Passive, Simulation, Active };
enum class Dest { None, Dev2, Dev3, Master, Table };

using mmftest::Hex;
using mmftest::Unhex;

struct Case {
    std::string name; // also the channel id and the body's "Case" attribute
    std::string messageId;
    JexXmlItem body;
    Dest passive, simulation, active;

    Dest For(Mode mode) const { return mode == Mode::Passive ? passive : mode == Mode::Simulation ? simulation : active; }
};

Case Make(const std::string& name, const std::string& messageId, JexXmlItem body, Dest passive, Dest simulation,
          Dest active) {
    body.SetAttribute("Case", name);
    return Case{name, messageId, std::move(body), passive, simulation, active};
}

const std::vector<uint16_t> kBlock = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA};

// The fixture's MX01 (id 2) owns 10, 19, 30-34 and 40-41; OM01 (id 3) owns 15, 50-52 and 60;
// VR01 (VIRTUAL, id 5) owns 200-210.
std::vector<Case> Cases() {
    using D = Dest;
    const std::string set = "BinarySetRequest", get = "BinaryGetRequest";
    JexXmlItem wrapped;
    wrapped.SetXmlText("<Envelope JEX_TYPE=\"L\"><Inner JEX_TYPE=\"L\"></Inner></Envelope>");
    wrapped.Item("Inner").AddItem() = SetRequest(3, 50, 3, WordBytes({0x0505, 0x0A0A, 0x0F0F}));
    return {
        // Both ends belong to device 2, the port between to device 3: forwarded whole.
        Make("SpanTwoDevices", set, SetRequest(2, 10, 10, WordBytes(kBlock)), D::Dev2, D::Table, D::Master),
        Make("LastPortUnconfigured", set, SetRequest(2, 40, 3, WordBytes({1, 2, 3})), D::None, D::None, D::None),
        Make("OtherDevicesPort", set, SetRequest(3, 10, 1, WordBytes({1})), D::None, D::None, D::None),
        Make("Port100000", set, SetRequest(2, 100000, 1, WordBytes({1})), D::None, D::None, D::None),
        // Bad lengths whose ends (31 and 30, 32 and 30 as the signed sum wraps) are device 2's.
        Make("WordLength0", set, SetRequest(2, 31, 0, ""), D::None, D::None, D::None),
        Make("WordLengthMax", set, SetRequest(2, 32, 0xFFFFFFFFu, WordBytes({1})), D::None, D::None, D::None),
        Make("DataTooShort", set, SetRequest(2, 30, 5, WordBytes({1, 2, 3, 4}) + "x"), D::None, D::None, D::None),
        Make("Virtual", set, SetRequest(5, 200, 3, WordBytes({0xA1, 0xA2, 0xA3})), D::Table, D::Table, D::Master),
        Make("Get", get, GetRequest(2, 30), D::Dev2, D::Dev2, D::None),
        Make("GetOtherDevice", get, GetRequest(3, 30), D::None, D::None, D::None),
        Make("GetVirtual", get, GetRequest(5, 200), D::None, D::None, D::None),
        Make("GetPort100000", get, GetRequest(2, 100000), D::None, D::None, D::None),
        Make("Wrapped", set, wrapped, D::Dev3, D::Table, D::Master),
        Make("UnknownMessage", "BinarySetRequestX", SetRequest(2, 10, 1, WordBytes({1})), D::None, D::None, D::None),
        // The last two mark the end of the run on each device bus (and at the master).
        Make("EndDev2", get, GetRequest(2, 34), D::Dev2, D::Dev2, D::None),
        Make("EndDev3", set, SetRequest(3, 60, 1, WordBytes({0x6060})), D::Dev3, D::Table, D::Master),
    };
}

struct Received {
    std::string channelId, messageId, xml;
};

std::vector<Received> ReadDeviceOutput(const std::string& path) {
    std::vector<Received> received;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, channel, message, xml;
        if (!(words >> tag >> channel >> message >> xml) || tag != "MSG") continue;
        received.push_back({Unhex(channel), message, Unhex(xml)});
    }
    return received;
}

bool HasChannel(const std::vector<Received>& received, const std::string& channelId) {
    for (const Received& r : received)
        if (r.channelId == channelId) return true;
    return false;
}

class RoutingTest : public ServerFixture, public ::testing::WithParamInterface<Mode> {
protected:
    std::string OutFile(const std::string& name) { return (dir_.Path() / (name + ".out")).string(); }
    std::unique_ptr<testsupport::ReadyChild> StartDevice(const std::string& deviceName, const std::string& out) {
        auto child = std::make_unique<testsupport::ReadyChild>(
            "ostrel_bus_party",
            std::vector<std::string>{"role=device", "id=" + ostrel::DeviceBusId(name_, deviceName), "out=" + out,
                                     "{ready}"});
        EXPECT_TRUE(child->WaitReady());
        return child;
    }
};

TEST_P(RoutingTest, RequestsFromAClientProcessReachTheirDestination) {
    const Mode mode = GetParam();
    PutServerFile(FixtureXml(mode == Mode::Active ? "ACTIVE" : "Passive", mode == Mode::Simulation ? "YES" : "NO"));
    auto server = MakeServer();
    ASSERT_TRUE(server->HasPortTable());

    const std::string dev2Out = OutFile("dev2"), dev3Out = OutFile("dev3");
    auto dev2 = StartDevice("MX01", dev2Out);
    auto dev3 = StartDevice("OM01", dev3Out);

    const std::vector<Case> cases = Cases();
    const std::string messages = (dir_.Path() / "messages.txt").string();
    {
        std::ofstream file(messages);
        for (const Case& c : cases) file << c.name << '\t' << c.messageId << '\t' << Hex(c.body.GetXmlText()) << '\n';
    }
    testsupport::ChildProcess client("ostrel_bus_party",
                                     {"role=client", "id=" + ostrel::ServerBusId(name_), "messages=" + messages});
    ASSERT_EQ(client.Wait(std::chrono::seconds(60)), 0);

    // The last messages come last on each road.
    if (mode == Mode::Active) {
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            for (JexXmlItem& posted : links_->Posted())
                if (posted.GetAttribute("Case") == "EndDev3") return true;
            return false;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::TimingSlack(3)));
    } else {
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return HasChannel(ReadDeviceOutput(dev2Out), "EndDev2") &&
                   (mode == Mode::Simulation || HasChannel(ReadDeviceOutput(dev3Out), "EndDev3"));
        }));
    }
    dev2->Process().Kill(SIGTERM);
    dev3->Process().Kill(SIGTERM);
    EXPECT_EQ(dev2->Wait(), 0);
    EXPECT_EQ(dev3->Wait(), 0);

    // Each device got exactly its messages, unchanged: channel id, message id, body.
    std::map<Dest, std::vector<Received>> got = {{Dest::Dev2, ReadDeviceOutput(dev2Out)},
                                                 {Dest::Dev3, ReadDeviceOutput(dev3Out)}};
    for (Dest device : {Dest::Dev2, Dest::Dev3}) {
        std::vector<std::string> expected, arrived;
        for (const Case& c : cases)
            if (c.For(mode) == device) expected.push_back(c.name);
        for (const Received& r : got[device]) {
            arrived.push_back(r.channelId);
            for (const Case& c : cases)
                if (c.name == r.channelId) {
                    EXPECT_EQ(r.messageId, c.messageId) << c.name;
                    EXPECT_EQ(r.xml, c.body.GetXmlText()) << c.name;
                }
        }
        EXPECT_EQ(arrived, expected) << (device == Dest::Dev2 ? "MX01" : "OM01");
    }

    // The master got exactly its requests, bodies unchanged.
    std::vector<std::string> expectedPosted, posted;
    for (const Case& c : cases)
        if (c.For(mode) == Dest::Master) expectedPosted.push_back(c.name);
    for (JexXmlItem& body : links_->Posted()) {
        posted.push_back(body.GetAttribute("Case"));
        for (const Case& c : cases)
            if (c.name == posted.back()) {
                EXPECT_EQ(body.GetXmlText(), c.body.GetXmlText()) << c.name;
            }
    }
    EXPECT_EQ(posted, expectedPosted);

    // Blocks written into the table: flags 0, values from the message; others untouched.
    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));
    auto expectBlock = [&](const char* name, int first, const std::vector<uint16_t>& words) {
        const Case* c = nullptr;
        for (const Case& each : cases)
            if (each.name == name) c = &each;
        const bool written = c->For(mode) == Dest::Table;
        for (size_t i = 0; i < words.size(); ++i) {
            const int port = first + static_cast<int>(i);
            EXPECT_EQ(probe.CurrentValue(port), written ? words[i] : 0) << name << " port " << port;
            EXPECT_EQ(probe.SetFlag(port), 0) << name << " port " << port;
        }
    };
    expectBlock("SpanTwoDevices", 10, kBlock);
    expectBlock("Virtual", 200, {0xA1, 0xA2, 0xA3});
    expectBlock("Wrapped", 50, {0x0505, 0x0A0A, 0x0F0F});
    expectBlock("EndDev3", 60, {0x6060});
    // The refused requests wrote nothing beyond their ports' neighbours.
    for (int port : {30, 31, 32, 33, 34, 40, 41, 42}) EXPECT_EQ(probe.CurrentValue(port), 0) << port;
}

INSTANTIATE_TEST_SUITE_P(Modes, RoutingTest, ::testing::Values(Mode::Passive, Mode::Simulation, Mode::Active),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Passive      ? "Passive"
                                    : info.param == Mode::Simulation ? "Simulation"
                                                                     : "Active";
                         });

// The in-process bus is a road into the routing as well (the PASSIVE link posts peers'
// requests there), and a device program's status reaches the server on its device bus.
class OtherRoadsTest : public ServerFixture {};

TEST_F(OtherRoadsTest, InProcessBusRequestsAndDeviceProgramStatus) {
    PutServerFile(FixtureXml());
    auto server = MakeServer();
    ASSERT_TRUE(server->HasPortTable());
    auto device = std::make_unique<testsupport::ReadyChild>(
        "ostrel_bus_party", std::vector<std::string>{"role=device", "id=" + ostrel::DeviceBusId(name_, "OM01"),
                                                     "status=3,1,1", "{ready}"});
    ASSERT_TRUE(device->WaitReady());
    // The status is stored a field at a time: connected first.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(3) && server->IsDeviceWarning(3); }));
    EXPECT_EQ(server->GetDeviceCycleTime(3), 0);

    JexAppEventBus peer;
    peer.SendMessage("Ostrel", "BinarySetRequest", SetRequest(5, 207, 2, WordBytes({0x0707, 0x0808})));
    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return probe.CurrentValue(208) == 0x0808; }));
    EXPECT_EQ(probe.CurrentValue(207), 0x0707);
    device->Process().Kill(SIGTERM);
    EXPECT_EQ(device->Wait(), 0);
}

// A block write that its device's bus drops (the program took nothing for the bus's send time-out)
// leaves no marks: no device would ever complete them, and each would refuse bit sets for good.
TEST_F(OtherRoadsTest, ABlockWriteTheDevicesBusDropsLeavesNoMarks) {
    PutServerFile(FixtureXml());
    auto server = MakeServer();
    ASSERT_TRUE(server->HasPortTable());
    testsupport::ReadyChild device("ostrel_bus_party",
                                   {"role=device", "id=" + ostrel::DeviceBusId(name_, "MX01"), "{ready}"});
    ASSERT_TRUE(device.WaitReady());
    ASSERT_TRUE(device.Process().Stop());

    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));
    ASSERT_TRUE(probe.MarkBlockWrite(30, 2)); // as the client does before it sends
    JexAppEventBus peer;
    peer.SendMessage("Ostrel", "BinarySetRequest", SetRequest(2, 30, 2, WordBytes({0x0101, 0x0202})));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return probe.SetFlag(30) == 0 && probe.SetFlag(31) == 0; },
                                       std::chrono::seconds(15)));
    EXPECT_EQ(probe.CurrentValue(30), 0); // nothing was written
    device.Kill(SIGCONT);
    device.Kill(SIGTERM);
    EXPECT_EQ(device.Wait(), 0);
}

// A peer's block writes wait on a device's bus only up to their limit: beyond it they are dropped
// with one warning, so a flood for a device whose program takes nothing cannot fill the bus's own
// queue of 100,000 messages. The program here is stopped while the writes come, then goes on.
TEST_F(OtherRoadsTest, APeersBlockWritesWaitOnADevicesBusOnlyUpToTheirLimit) {
    PutServerFile(FixtureXml());
    testsupport::LogViewerRecorder log;
    auto server = MakeServer();
    ASSERT_TRUE(server->HasPortTable());
    const std::string out = (dir_.Path() / "dev2.out").string();
    testsupport::ReadyChild device("ostrel_bus_party", {"role=device", "id=" + ostrel::DeviceBusId(name_, "MX01"),
                                                        "out=" + out, "{ready}"});
    ASSERT_TRUE(device.WaitReady());
    ASSERT_TRUE(device.Process().Stop());

    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));
    ASSERT_TRUE(probe.MarkBlockWrite(30, 1)); // as the peer's link does before it passes a write on

    // The first is being written while the next `limit` wait; the rest find the bus full.
    const size_t limit = JexOstrelServer::kMaxQueuedPeerBlockWrites;
    JexAppEventBus peer;
    for (size_t i = 0; i < limit + 10; ++i)
        peer.SendMessage("P" + std::to_string(i), "BinarySetRequest", SetRequest(2, 30, 1, WordBytes({1})));
    // A block write for the VIRTUAL device comes last: once the table shows it, every write before
    // it has been routed, and the program may go on without draining room for a later one.
    peer.SendMessage("Sentinel", "BinarySetRequest", SetRequest(5, 207, 1, WordBytes({0x4242})));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return probe.CurrentValue(207) == 0x4242; }));
    // The writes waiting for the port keep its mark through the drops.
    EXPECT_EQ(probe.SetFlag(30), ostrel::port_table::kFlagBlockWrite);
    const std::string warning = "Warning! BinarySetRequest of a peer dropped: the bus of device 2 holds 1000 messages.";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !log.Warnings("IOServerLog", warning).empty(); }));
    device.Kill(SIGCONT);

    std::vector<Received> received;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        received = ReadDeviceOutput(out);
        return received.size() >= limit + 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    received = ReadDeviceOutput(out);
    ASSERT_EQ(received.size(), limit + 1);
    for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].channelId, "P" + std::to_string(i));
    EXPECT_EQ(log.Warnings("IOServerLog", warning).size(), 1u) << "one warning for the run";
    device.Kill(SIGTERM);
    EXPECT_EQ(device.Wait(), 0);
}

} // namespace
