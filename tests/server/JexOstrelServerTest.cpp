// test-labels: tsan
// The server object in one process: construction from the configuration folder (table, banner,
// buses, links), the refusals, the single-port operations, the cycle driven by hand on a
// hand-moved tick (publication, traces, offline rules) and the simulation cycle on its timer.
#include "tests/server/ServerTestSupport.h"

#include "platform/MessageBox.h"
#include "platform/Tick.h"
#include "server/OstrelPortTable.h"
#include "server/PortTrace.h"
#include "tests/support/FakeTick.h"
#include "tests/support/NoNewThreads.h"
#include "transport/JexMmfEventBus.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

using namespace servertest;
using ostrel::OstrelPortTable;
using ostrel::PublishRule;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;

constexpr unsigned kErrorBox = platform::MbOk | platform::MbIconError;

// The descriptor every port of the fixture should carry; the others are 0.
std::map<int, uint8_t> ExpectedDescriptors(bool simulation) {
    std::map<int, uint8_t> expected;
    for (const Device& device : FixtureDevices())
        for (const bool input : {true, false})
            for (const Range& range : input ? device.inputs : device.outputs)
                for (int p = range.portNo; p < range.portNo + range.extension; ++p)
                    expected[p] = static_cast<uint8_t>(0x80 | (input && !simulation ? 0x40 : 0) |
                                                       (range.writeOnly ? 0x20 : 0) | device.id);
    return expected;
}

// Log lines of one log name.
std::vector<testsupport::LogLine> Named(const std::vector<testsupport::LogLine>& lines, const std::string& logName) {
    std::vector<testsupport::LogLine> found;
    for (const auto& line : lines)
        if (line.logName == logName) found.push_back(line);
    return found;
}

// Every line logged before this call, once the marker line it logs has arrived (the viewer
// gets the lines of one sender in order).
std::vector<testsupport::LogLine> LinesSoFar(testsupport::LogViewerRecorder& viewer) {
    const std::string marker = testsupport::UniqueName("marker");
    DebugCenterLog("Marker", marker, 1);
    testsupport::WaitUntil([&] {
        for (const auto& line : viewer.Lines())
            if (line.text == marker) return true;
        return false;
    });
    std::vector<testsupport::LogLine> lines;
    for (const auto& line : viewer.Lines())
        if (line.logName != "Marker") lines.push_back(line);
    viewer.Clear();
    return lines;
}

class JexOstrelServerTest : public ServerFixture {};

// --- Construction ---

class FixtureModes : public ServerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(FixtureModes, BuildsTheTableOfTheFileWithBannerBusesAndLinks) {
    const bool simulation = GetParam();
    PutServerFile(FixtureXml("Passive", simulation ? " yes" : "NO"));
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    auto server = MakeServer();

    EXPECT_TRUE(boxes_.Boxes().empty());
    ASSERT_TRUE(server->HasPortTable());
    EXPECT_EQ(GlobalServerName, name_);

    const auto banner = Named(viewer.WaitFor(3, std::chrono::seconds(5)), "IOServerLog");
    ASSERT_EQ(banner.size(), 3u);
    EXPECT_EQ(banner[0].text, "");
    EXPECT_EQ(banner[1].text, std::string(55, '='));
    EXPECT_EQ(banner[2].text, "Starting Ostrel Server. Version: " + platform::GetProgramVersion());
    for (const auto& line : banner) EXPECT_EQ(line.level, 3);

    // What another party finds in the table: the header and exactly the configured descriptors.
    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));
    EXPECT_EQ(probe.View()[pt::kHeaderOffset], simulation ? 0x40 : 0x00);
    const std::map<int, uint8_t> expected = ExpectedDescriptors(simulation);
    EXPECT_EQ(expected.at(50), simulation ? 0xA3 : 0xE3); // write-only input of id 3
    EXPECT_EQ(expected.at(40), 0xA2);                     // write-only output of id 2
    EXPECT_EQ(expected.at(200), 0x85);                    // VIRTUAL output
    int mismatches = 0;
    for (int port = 0; port < pt::kPortCount; ++port) {
        auto found = expected.find(port);
        const uint8_t want = found == expected.end() ? 0 : found->second;
        if (probe.Descriptor(port) != want && ++mismatches <= 5)
            ADD_FAILURE() << "port " << port << ": " << int(probe.Descriptor(port)) << " != " << int(want);
    }
    EXPECT_EQ(mismatches, 0);

    // One bus per non-VIRTUAL device: those have a status, not yet connected.
    for (int id : {2, 3, 4}) EXPECT_FALSE(server->IsDeviceConnected(id)) << id;
    EXPECT_TRUE(server->IsDeviceConnected(5));

    // The listening sockets: the server port without a filter, the sub-servers with a port, one
    // filtered to its channels and one serving every port. PASSIVE: no link to a master.
    const auto made = links_->MadeLinks();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].kind, "server");
    EXPECT_EQ(made[0].port, 4001);
    EXPECT_TRUE(made[0].everyPort);
    EXPECT_EQ(made[1].port, 4002);
    EXPECT_FALSE(made[1].everyPort);
    EXPECT_EQ(made[1].filter, (std::vector<int>{10, 11, 12, 200, 201}));
    EXPECT_EQ(made[2].port, 4004);
    EXPECT_TRUE(made[2].everyPort);
}

INSTANTIATE_TEST_SUITE_P(NormalAndSimulation, FixtureModes, ::testing::Bool());

TEST_F(JexOstrelServerTest, MasterLinkOnlyInActiveModeWithoutSimulation) {
    struct Case {
        const char* mode;
        const char* ignore;
        bool clientSocket;
    };
    for (const Case& c : {Case{"active ", "NO", true}, Case{"ACTIVE", "YES", false}, Case{"Passive", "NO", false}}) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.ignore);
        links_ = std::make_shared<LinkRecord>();
        PutServerFile(FixtureXml(c.mode, c.ignore));
        auto server = MakeServer();
        const auto made = links_->MadeLinks();
        ASSERT_EQ(made.size(), c.clientSocket ? 4u : 3u);
        if (c.clientSocket) {
            EXPECT_EQ(made[0].kind, "client");
            EXPECT_EQ(made[0].host, "127.0.0.1");
            EXPECT_EQ(made[0].port, 0x1A2B);
            EXPECT_EQ(made[0].filter.size(), ExpectedDescriptors(false).size());
            EXPECT_EQ(made[0].filter.front(), 10);
            EXPECT_EQ(made[0].filter.back(), 210);
        }
        EXPECT_EQ(made.back().port, 4004);
        server.reset();
        EXPECT_EQ(links_->deleted, static_cast<int>(made.size()));
    }
}

// A master at this server's own address and port (its server port or a sub-server's) would be a
// link to itself, which sends every request and block round for ever: none is made, and the log
// says why. The same port on another machine, or another port here, is a master.
TEST_F(JexOstrelServerTest, NoLinkIsMadeToAMasterThatIsThisServerItself) {
    struct Case {
        std::string host;
        int port;
        bool link;
    };
    std::vector<Case> cases = {{"127.0.0.1", 4001, false}, {"localhost", 4001, false}, {"127.0.0.2", 4002, false},
                               {"0.0.0.0", 4001, false},   {"127.0.0.1", 4003, true},  {"192.0.2.1", 4001, true}};
    // An address of one of the machine's own interfaces, where it has one besides the loopback.
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            if ((ntohl(address.s_addr) >> 24) == 127) continue;
            cases.push_back({inet_ntoa(address), 4001, false});
            break;
        }
        freeifaddrs(interfaces);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        links_ = std::make_shared<LinkRecord>();
        testsupport::LogViewerRecorder viewer;
        ASSERT_TRUE(viewer.IsOpen());
        PutServerFile(ServerXml{"Active", "NO",
                                "<Client><ServerAddr>" + c.host + "</ServerAddr><Port>" + std::to_string(c.port) +
                                    "</Port></Client>\r\n<Server><Port>4001</Port></Server>\r\n"
                                    "<SubServers><SubServer><Port>4002</Port></SubServer></SubServers>",
                                {{"MX01", "MX", 1, {}, {{5}}}}});
        auto server = MakeServer();
        const auto made = links_->MadeLinks();
        ASSERT_EQ(made.size(), c.link ? 3u : 2u);
        EXPECT_EQ(made[0].kind, c.link ? "client" : "server");
        const std::string warning = "Warning! The master " + c.host + ":" + std::to_string(c.port) +
                                    " is this server itself; no link to it is made.";
        bool warned = false;
        for (const auto& line : Named(LinesSoFar(viewer), "IOServerLog")) warned = warned || line.text == warning;
        EXPECT_EQ(warned, !c.link);
    }
}

// A sub-server's channels that leave the table give a socket that serves no port, where no
// channels at all serve every port; only the ports of the table are kept.
TEST_F(JexOstrelServerTest, ASubServerWhoseChannelsLeaveTheTableServesNoPort) {
    const std::string subServers =
        "<Server><Port>4001</Port></Server>\r\n<SubServers>\r\n"
        "<SubServer><Port>4002</Port><Channels><Channel PortNo=\"-5\" Extension=\"1\"/></Channels></SubServer>\r\n"
        "<SubServer><Port>4003</Port><Channels><Channel PortNo=\"-100\" Extension=\"20\"/></Channels></SubServer>\r\n"
        "<SubServer><Port>4004</Port><Channels><Channel PortNo=\"99998\" Extension=\"5\"/></Channels></SubServer>\r\n"
        "<SubServer><Port>4005</Port></SubServer>\r\n"
        "</SubServers>\r\n";
    PutServerFile(ServerXml{"Passive", "NO", subServers, {{"MX01", "MX", 1, {}, {{5}}}}});
    auto server = MakeServer();
    const auto made = links_->MadeLinks();
    ASSERT_EQ(made.size(), 5u);
    for (size_t i : {1, 2}) {
        EXPECT_FALSE(made[i].everyPort) << made[i].port;
        EXPECT_TRUE(made[i].filter.empty()) << made[i].port;
    }
    EXPECT_FALSE(made[3].everyPort);
    EXPECT_EQ(made[3].filter, (std::vector<int>{99998, 99999}));
    EXPECT_TRUE(made[4].everyPort);
    EXPECT_EQ(made[4].port, 4005);
}

// Overlapping channels give each port once: a list of many copies of one large range (pasted or
// generated) would otherwise be kept whole, port by port, for the server's life.
TEST_F(JexOstrelServerTest, ASubServersOverlappingChannelsGiveEachPortOnceInOrder) {
    std::string copies;
    for (int i = 0; i < 200; ++i) copies += "<Channel PortNo=\"0\" Extension=\"100000\"/>";
    const std::string subServers =
        "<Server><Port>4001</Port></Server>\r\n<SubServers>\r\n"
        "<SubServer><Port>4002</Port><Channels><Channel PortNo=\"10\" Extension=\"5\"/>"
        "<Channel PortNo=\"12\" Extension=\"5\"/><Channel PortNo=\"5\" Extension=\"3\"/></Channels></SubServer>\r\n"
        "<SubServer><Port>4003</Port><Channels>" + copies + "</Channels></SubServer>\r\n"
        "</SubServers>\r\n";
    PutServerFile(ServerXml{"Passive", "NO", subServers, {{"MX01", "MX", 1, {}, {{5}}}}});
    auto server = MakeServer();
    const auto made = links_->MadeLinks();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[1].filter, (std::vector<int>{5, 6, 7, 10, 11, 12, 13, 14, 15, 16}));
    ASSERT_EQ(made[2].filter.size(), 100000u);
    EXPECT_EQ(made[2].filter.front(), 0);
    EXPECT_EQ(made[2].filter.back(), 99999);
}

// A sub-server on a port the server already serves (its own port, or an earlier sub-server's)
// is not made: its socket would only try to listen for ever while the first one served its
// peers every port. The log says which.
TEST_F(JexOstrelServerTest, ASubServerOnAPortAlreadyServedIsNotMadeAndTheLogSaysSo) {
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    const std::string subServers = "<Server><Port>4001</Port></Server>\r\n<SubServers>\r\n"
                                   "<SubServer><Port>4001</Port></SubServer>\r\n"
                                   "<SubServer><Port>4002</Port></SubServer>\r\n"
                                   "<SubServer><Port>4002</Port></SubServer>\r\n"
                                   "<SubServer><Port>4003</Port></SubServer>\r\n"
                                   "</SubServers>\r\n";
    PutServerFile(ServerXml{"Passive", "NO", subServers, {{"MX01", "MX", 1, {}, {{5}}}}});
    auto server = MakeServer();
    std::vector<int> ports;
    for (const auto& made : links_->MadeLinks()) ports.push_back(made.port);
    EXPECT_EQ(ports, (std::vector<int>{4001, 4002, 4003}));
    std::vector<std::string> warnings;
    for (const auto& line : Named(LinesSoFar(viewer), "IOServerLog"))
        if (line.text.starts_with("Warning! Sub-server port")) warnings.push_back(line.text);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Warning! Sub-server port 4001 is already a port of this server: that sub-server is not served.",
                            "Warning! Sub-server port 4002 is already a port of this server: that sub-server is not served.",
                        }));
}

// Without its cycle a server would run on applying no request, sending no change and watching no
// device, without a word: the log says so, and the server does not count as serving.
TEST_F(JexOstrelServerTest, ACycleWhoseThreadCannotBeMadeIsLoggedAndTheServerIsNotServing) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    PutServerFile(ServerXml{"Passive", "NO", "", {{"VIRTUAL01", "VIRTUAL", 1, {}, {{5}}}}});
    JexOstrelServer::Options options;
    options.links = RecordingLinks(links_);
    auto server = testsupport::MadeWithoutThreads<JexOstrelServer>(std::move(options));
    ASSERT_NE(server, nullptr) << "no limit on threads could be put in force";
    EXPECT_TRUE(server->HasPortTable());
    EXPECT_FALSE(server->IsServing());
    std::vector<std::string> warnings;
    for (const auto& line : Named(LinesSoFar(viewer), "IOServerLog"))
        if (line.text.find("cycle") != std::string::npos) warnings.push_back(line.text);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Warning! The server's 10 ms cycle does not run (no thread could be made for it)."});
    server.reset();

    server = MakeServer(true);
    EXPECT_TRUE(server->IsServing());
    for (const auto& line : Named(LinesSoFar(viewer), "IOServerLog")) EXPECT_EQ(line.text.find("cycle"), std::string::npos);
}

TEST_F(JexOstrelServerTest, DefaultsWithoutClientAndServerElements) {
    PutServerFile(ServerXml{"Active", "NO", "", {{"MX01", "MX", 1, {}, {{5}}}}});
    auto server = MakeServer();
    const auto made = links_->MadeLinks();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].host, "");
    EXPECT_EQ(made[0].port, 3003);
    EXPECT_EQ(made[0].filter, std::vector<int>{5});
    EXPECT_EQ(made[1].port, 3001);
}

TEST_F(JexOstrelServerTest, MissingFileGivesOneBoxNoTableAndDefaults) {
    auto server = MakeServer();
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Warning! Can not find configuration xml file!");
    EXPECT_EQ(boxes[0].caption, "OstrelServer Error");
    EXPECT_EQ(boxes[0].flags, kErrorBox);
    EXPECT_FALSE(server->HasPortTable());
    EXPECT_TRUE(links_->MadeLinks().empty());

    // Every operation answers with its default.
    EXPECT_EQ(server->GetPortValue(5), 0);
    server->SetPortValue(5, 7);
    server->SetPortData(5, "AB");
    server->OnCycleTimer(nullptr);
    JexXmlItem request = SetRequest(0, 5, 1, "AB");
    server->OnBusMessage(nullptr, "Ostrel", "BinarySetRequest", request);
    JexXmlItem status = Status(0, 1, 1, 5);
    server->OnDeviceBusMessage(nullptr, "D", "DeviceStatusUpdate", status);
    EXPECT_TRUE(server->IsDeviceConnected(0));
    EXPECT_FALSE(server->IsDeviceWarning(0));
    EXPECT_EQ(server->GetDeviceCycleTime(0), 0);
    OstrelPortTable probe;
    EXPECT_FALSE(probe.Attach(name_));
}

// A refused file: exactly one box; the devices read before the refused item keep their buses,
// nothing after it exists (no table, no server bus, no links).
TEST_F(JexOstrelServerTest, RefusalsEndConstructionAfterOneBox) {
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::string box;
        std::vector<int> withBus;    // device ids that have a bus
        std::vector<int> withoutBus; // ids read after the refusal, or never
    };
    const std::vector<Case> cases = {
        {"DuplicateName",
         {{"A", "MX", 1, {}, {{1}}}, {"B", "MX", 2, {}, {{2}}}, {"a", "OMRON", 3, {}, {{3}}}, {"C", "MX", 4, {}, {{4}}}},
         "Warning! Multi Device Name definition for Device[A].", {1, 2}, {3, 4}},
        {"DuplicateId",
         {{"A", "MX", 1, {}, {{1}}}, {"B", "MX", 17, {}, {{2}}}, {"C", "MX", 4, {}, {{4}}}},
         "Warning! Multi Device Id definition for Device[B].", {1}, {4}},
        {"PortTwice",
         {{"A", "MX", 1, {{10, 5}}, {}}, {"B", "MX", 2, {}, {{12}}}, {"C", "MX", 4, {}, {{4}}}},
         "Warning! Multi port definition for Port[12], Device[B].", {1, 2}, {4}},
        {"UnsafeDeviceName",
         {{"A", "MX", 1, {}, {{1}}}, {"../B", "MX", 2, {}, {{2}}}},
         "Warning! Invalid Device Name definition for Device[../B].", {1}, {2}},
        {"RangeOutsideTable",
         {{"A", "MX", 1, {}, {{1}}}, {"B", "MX", 2, {}, {{99990, 20}}}, {"C", "MX", 4, {}, {{4}}}},
         "Warning! Invalid port definition for Port[99990], Extension[20], Device[B].", {1, 2}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageBoxRecorder boxes;
        links_ = std::make_shared<LinkRecord>();
        PutServerFile(ServerXml{"Passive", "NO", "", c.devices});
        auto server = MakeServer();
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.box);
        EXPECT_EQ(shown[0].caption, "OstrelServer Error");
        EXPECT_EQ(shown[0].flags, kErrorBox);
        EXPECT_FALSE(server->HasPortTable());
        EXPECT_TRUE(links_->MadeLinks().empty());
        for (int id : c.withBus) EXPECT_FALSE(server->IsDeviceConnected(id)) << id;
        for (int id : c.withoutBus) EXPECT_TRUE(server->IsDeviceConnected(id)) << id;
        // A bus made before the refusal still takes status.
        JexXmlItem status = Status(static_cast<uint32_t>(c.withBus.front()), 1, 0);
        server->OnDeviceBusMessage(nullptr, "D", "DeviceStatusUpdate", status);
        EXPECT_TRUE(server->IsDeviceConnected(c.withBus.front()));
    }
}

TEST_F(JexOstrelServerTest, UnsafeServerNameIsRefused) {
    PutConfig("OstrelServer.xml", "<Ostrel Name=\"a/b\"><Ports><Device Name=\"X\" Type=\"MX\" DeviceID=\"1\">"
                                  "<Output><Port PortNo=\"1\"/></Output></Device></Ports></Ostrel>");
    auto server = MakeServer();
    const auto shown = boxes_.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Warning! Invalid Server Name definition for Server[A/B].");
    EXPECT_FALSE(server->HasPortTable());
    EXPECT_TRUE(server->IsDeviceConnected(1));
}

// The names under /dev/shm of the objects of this system.
std::vector<std::string> KernelObjectFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("jex.", 0) == 0) names.push_back(name);
    }
    return names;
}

// The files the main form refuses are refused here with the same text (the server reads them
// through the same reader), before any kernel object exists; so is a file without a server name,
// whose objects would be named after nothing.
TEST_F(JexOstrelServerTest, BrokenFilesAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string box;
    };
    // The configuration tests' server file under this test's server name.
    std::string golden = testsupport::ReadBytes(std::filesystem::path(__FILE__).parent_path().parent_path() / "config" /
                                                "data" / "OstrelServer.xml");
    golden.replace(golden.find("PLANT1"), 6, name_);
    auto replaced = [&golden](const std::string& from, const std::string& to) {
        std::string text = golden;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string path = (dir_.Path() / "config" / "OstrelServer.xml").string();
    auto invalid = [&path](const std::string& why) {
        return "Warning! Invalid server configuration file: " + path + " (" + why + ").";
    };
    const std::string device = testsupport::UniqueName("NAMELESS");
    const std::vector<Case> cases = {
        {"a bad closing tag", replaced("        </Device>", "        </Devce>"),
         invalid("line 37: the end tag </Devce> does not match <Device> of line 29")},
        {"a stray <<", replaced("<Port PortNo=\"00500\"", "<<Port PortNo=\"00500\""),
         invalid("line 32: '<' is not followed by an element name")},
        {"cut to 500 bytes (of the file with the six-letter name)", golden.substr(0, 500 + name_.size() - 6),
         invalid("line 17: the text ends inside <Channels> of line 16")},
        {"empty", "", invalid("line 1: no root element")},
        {"not XML", "PLANT1 ACTIVE 4003 4001\r\n", invalid("line 1: text before the root element")},
        {"binary bytes", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), invalid("line 1: control character 0x02")},
        {"no server name",
         "<Ostrel Mode=\"Passive\"><Ports><Device Name=\"" + device +
             "\" Type=\"MX\" DeviceID=\"1\"><Output><Port PortNo=\"1\"/></Output></Device></Ports></Ostrel>",
         "Warning! Invalid Server Name definition for Server[]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageBoxRecorder boxes;
        links_ = std::make_shared<LinkRecord>();
        GlobalServerName = "BEFORE";
        PutConfig("OstrelServer.xml", c.bytes);
        auto server = MakeServer();
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.box);
        EXPECT_EQ(shown[0].caption, "OstrelServer Error");
        EXPECT_EQ(shown[0].flags, kErrorBox);
        EXPECT_FALSE(server->HasPortTable());
        EXPECT_TRUE(links_->MadeLinks().empty());
        EXPECT_TRUE(server->IsDeviceConnected(1)); // no device bus
        EXPECT_EQ(GlobalServerName, "BEFORE");
        OstrelPortTable probe;
        EXPECT_FALSE(probe.Attach(name_));
        EXPECT_FALSE(probe.Attach(""));
        // Nothing named after this server, the device, or no server at all.
        for (const std::string& file : KernelObjectFiles()) {
            EXPECT_EQ(file.find(name_), std::string::npos) << file;
            EXPECT_EQ(file.find(device), std::string::npos) << file;
            EXPECT_EQ(file.find("1.01_MMFEVENT"), std::string::npos) << file;
            EXPECT_NE(file, "jex.shm.OSTREL_FILE");
        }
    }
}

// The device name is not trimmed: its blank stays in the records and in the bus id.
TEST_F(JexOstrelServerTest, DeviceNameKeepsItsBlankInTheBusId) {
    PutServerFile(ServerXml{"Passive", "NO", "", {{" mx01", "MX", 1, {}, {{5}}}}});
    auto server = MakeServer();
    ASSERT_TRUE(server->HasPortTable());
    JexMmfEventBus device;
    device.SetMmfEventId(ostrel::DeviceBusId(name_, " MX01"));
    device.SetMaster(false);
    device.Open();
    JexXmlItem status = Status(1, 1, 0);
    device.SendMessage("D", "DeviceStatusUpdate", status);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(1); }));
}

// --- Port-trace lists ---

TEST(PortTraceTest, PortListsSelectTheirPorts) {
    struct Case {
        const char* list;
        std::set<int> ports;
    };
    const std::vector<Case> cases = {
        {"10, 20-22, 0x30", {10, 20, 21, 22, 48}},
        {"5-3", {}},
        {"7", {7}},
        {"3-5-9", {3, 4, 5}},
        {" , 8 ,,", {8}},
        {"0X10 - 0x11", {16, 17}},
        {"", {}},
        {"-5, 99999-100002", {99999}},
    };
    for (const Case& c : cases) EXPECT_EQ(ostrel::ParsePortList(c.list), c.ports) << c.list;
    EXPECT_EQ(ostrel::ParsePortList("0-2000000000").size(), size_t{pt::kPortCount});
}

TEST(PortTraceTest, TraceTextListsTracedChangesInOrder) {
    const PortValueMap changes = {{7, 1}, {9, 5}, {12, 0x0A3F}};
    EXPECT_EQ(ostrel::PortTraceText(changes, {7, 12}), "00007:0001 00012:0A3F ");
    EXPECT_EQ(ostrel::PortTraceText(changes, {8}), "");
    EXPECT_EQ(ostrel::PortTraceText({{99999, 0xFFFF}}, {99999}), "99999:FFFF ");
}

// --- Single ports ---

class SinglePortTest : public ServerFixture {
protected:
    void Build(bool simulation) {
        PutServerFile(FixtureXml("Passive", simulation ? "YES" : "NO"));
        server = MakeServer();
        ASSERT_TRUE(server->HasPortTable());
        ASSERT_TRUE(probe.Attach(name_));
    }
    std::unique_ptr<JexOstrelServer> server;
    OstrelPortTable probe;
};

TEST_F(SinglePortTest, SetPortValueRequestsAndRefusesInputs) {
    Build(false);
    server->SetPortValue(30, 0x1234); // input
    EXPECT_EQ(probe.SetFlag(30), 0);
    EXPECT_EQ(probe.RequestedValue(30), 0);

    server->SetPortValue(10, 0x1234); // output: waits for its device
    EXPECT_EQ(probe.SetFlag(10), 1);
    EXPECT_EQ(probe.RequestedValue(10), 0x1234);
    EXPECT_EQ(probe.CurrentValue(10), 0);

    server->SetPortValue(40, 0xBEEF); // write-only: shows at once
    EXPECT_EQ(probe.SetFlag(40), 1);
    EXPECT_EQ(probe.CurrentValue(40), 0xBEEF);
    EXPECT_EQ(server->GetPortValue(40), 0xBEEF);

    server->SetPortValue(999, 3); // nobody's port: stays requested
    EXPECT_EQ(probe.SetFlag(999), 1);

    EXPECT_EQ(server->GetPortValue(100000), 0);
    EXPECT_EQ(server->GetPortValue(-1), 0);
    server->SetPortValue(100000, 1);
    server->SetPortValue(-1, 1);
}

TEST_F(SinglePortTest, SetPortDataRoutesTheFirstTwoCharactersAsABlockWrite) {
    Build(false);
    // The device end of MX01's bus, in this process.
    std::mutex lock;
    std::vector<JexXmlItem> received;
    std::vector<std::string> channels;
    JexMmfEventBus device;
    device.SetMmfEventId(ostrel::DeviceBusId(name_, "MX01"));
    device.SetMaster(false);
    device.SetOnMessageReceived(
        [&](platform::Component*, const std::string& channelId, const std::string& messageId, JexXmlItem& body) {
            std::lock_guard<std::mutex> guard(lock);
            if (messageId == "BinarySetRequest") received.push_back(body);
            channels.push_back(channelId);
        });
    device.Open();

    server->SetPortData(10, "ABC");
    EXPECT_EQ(probe.SetFlag(10), 4);
    EXPECT_EQ(probe.CurrentValue(10), 0);
    server->SetPortData(40, "A"); // write-only: the value shows at once, completed with a zero byte
    EXPECT_EQ(probe.SetFlag(40), 4);
    EXPECT_EQ(probe.CurrentValue(40), 0x0041);
    server->SetPortData(30, "ZZ"); // input: refused
    server->SetPortData(999, "ZZ"); // not configured: refused
    EXPECT_EQ(probe.SetFlag(30), 0);
    EXPECT_EQ(probe.SetFlag(999), 0);

    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return received.size() >= 2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(channels, (std::vector<std::string>{"Ostrel", "Ostrel"}));
    EXPECT_EQ(received[0].Item("DeviceId").GetU4(0), 2u);
    EXPECT_EQ(received[0].Item("Port").GetU4(0), 10u);
    EXPECT_EQ(received[0].Item("WordLength").GetU4(0), 1u);
    EXPECT_EQ(ostrel::ReadBytesField(received[0], "Data"), WordBytes({0x4241}));
    EXPECT_EQ(ostrel::ReadBytesField(received[1], "Data"), WordBytes({0x0041}));
}

TEST_F(SinglePortTest, SetPortDataOnAVirtualPortWritesTheTable) {
    Build(false);
    server->SetPortData(205, "AB");
    EXPECT_EQ(probe.SetFlag(205), 0);
    EXPECT_EQ(probe.CurrentValue(205), 0x4241);
}

// In simulation mode the timer's cycle applies every port's request: one signalled by a client
// at once, the server's own within its 100 ms wait. A block-write mark is left alone.
TEST_F(JexOstrelServerTest, SimulationCycleAppliesRequestsWithinItsWait) {
    PutServerFile(FixtureXml("Passive", "YES"));
    auto server = MakeServer(true);
    ASSERT_TRUE(server->HasPortTable());
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name_));

    const long bound = 110 * testsupport::TimingSlack(3) + 40;
    auto start = Clock::now();
    server->SetPortValue(30, 0x0102); // an input port: settable in simulation mode
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->GetPortValue(30) == 0x0102; }, std::chrono::seconds(2)));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), bound);
    EXPECT_EQ(client.SetFlag(30), 0);

    start = Clock::now();
    ASSERT_TRUE(client.Request(60, 0x0304, false, true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.CurrentValue(60) == 0x0304; }, std::chrono::seconds(2)));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), bound);

    ASSERT_TRUE(client.MarkBlockWrite(70, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(client.SetFlag(70), 4);
    EXPECT_EQ(client.SetFlag(71), 4);
}

// Outside simulation mode the cycle applies the requests of VIRTUAL ports only.
TEST_F(JexOstrelServerTest, CycleAppliesVirtualRequestsOnly) {
    PutServerFile(FixtureXml());
    auto server = MakeServer();
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name_));
    ASSERT_TRUE(client.Request(205, 77, false, true));
    ASSERT_TRUE(client.Request(10, 88, false, true));
    server->OnCycleTimer(nullptr);
    EXPECT_EQ(client.CurrentValue(205), 77);
    EXPECT_EQ(client.SetFlag(205), 0);
    EXPECT_EQ(client.CurrentValue(10), 0);
    EXPECT_EQ(client.SetFlag(10), 1);
}

// A block read no device serves (a VIRTUAL device's port, any port in simulation mode)
// completes at once: the table holds all there is to read. A device's port outside simulation
// keeps its mark for the device.
TEST_F(JexOstrelServerTest, ABlockReadNoDeviceServesCompletesAtOnce) {
    struct Case {
        const char* ignore;
        uint32_t deviceId;
        uint32_t port;
        int8_t flag;
    };
    for (const Case& c : {Case{"NO", 5, 200, pt::kFlagIdle}, Case{"YES", 2, 10, pt::kFlagIdle},
                          Case{"YES", 5, 205, pt::kFlagIdle}, Case{"NO", 2, 10, pt::kFlagBlockRead}}) {
        SCOPED_TRACE(std::string(c.ignore) + " " + std::to_string(c.port));
        PutServerFile(FixtureXml("Passive", c.ignore));
        auto server = MakeServer();
        OstrelPortTable client;
        ASSERT_TRUE(client.Attach(name_));
        ASSERT_TRUE(client.MarkBlockRead(static_cast<int>(c.port)));
        JexXmlItem request = GetRequest(c.deviceId, c.port);
        server->OnBusMessage(nullptr, "Ostrel", "BinaryGetRequest", request);
        EXPECT_EQ(client.SetFlag(static_cast<int>(c.port)), c.flag);
    }
}

// In ACTIVE mode the master owns every output port, VIRTUAL ones too (their block writes go to
// it as well): the cycle leaves their requests to the link, or the mirror would show a value
// the master never got.
TEST_F(JexOstrelServerTest, InActiveModeTheCycleLeavesVirtualRequestsToTheMasterLink) {
    PutServerFile(ServerXml{"Active", "NO", "", {{"VR01", "VIRTUAL", 5, {}, {{200, 2}}}}});
    auto server = MakeServer();
    ASSERT_TRUE(server->HasPortTable());
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name_));
    ASSERT_TRUE(client.Request(200, 77, false, true));
    server->OnCycleTimer(nullptr);
    EXPECT_EQ(client.SetFlag(200), 1);
    EXPECT_EQ(client.CurrentValue(200), 0);
}

// --- Publication and traces, on a hand-moved tick ---

class PublicationTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        PutConfig("OstrelServer.ini", "[COMMON]\r\nPortTrace=7, 12\r\n[PortTrace]\r\nMine=12,40\r\nEmpty=\r\n");
        PutServerFile(ServerXml{"Passive", "NO", "", {{"MX01", "MX", 1, {{0, 100}}, {}}}});
        server = MakeServer();
        ASSERT_TRUE(server->HasPortTable());
        ASSERT_TRUE(device.Attach(name_, 1));
    }
    void Publish(const PortValueMap& values) { device.Publish(values, tick.Get(), PublishRule::Device); }
    // One cycle step after ms.
    void Step(uint32_t ms) {
        tick.Advance(ms);
        server->OnCycleTimer(nullptr);
    }

    testsupport::FakeTick tick{5000};
    std::unique_ptr<JexOstrelServer> server;
    OstrelPortTable device;
};

TEST_F(PublicationTest, ChangedValuesReachTheSocketsAndTheTracesEvery100Ms) {
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());

    Publish({{7, 1}, {12, 0x0A3F}});
    Step(99); // too early
    EXPECT_TRUE(links_->Broadcasts().empty());
    Step(1);
    ASSERT_EQ(links_->Broadcasts().size(), 1u);
    EXPECT_EQ(links_->Broadcasts().back(), (PortValueMap{{7, 1}, {12, 0x0A3F}}));
    auto lines = LinesSoFar(viewer);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logName, "IOTrace");
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].text, "00007:0001 00012:0A3F ");
    EXPECT_EQ(lines[1].logName, "Mine");
    EXPECT_EQ(lines[1].level, 1);
    EXPECT_EQ(lines[1].text, "00012:0A3F ");

    // Within one period: 7 changes and changes back (not published), 40 changes twice (published
    // once, with its value at publication time).
    Publish({{7, 2}, {40, 1}});
    Step(50);
    Publish({{7, 1}, {40, 3}});
    Step(50);
    ASSERT_EQ(links_->Broadcasts().size(), 2u);
    EXPECT_EQ(links_->Broadcasts().back(), (PortValueMap{{40, 3}}));
    lines = LinesSoFar(viewer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].logName, "Mine");
    EXPECT_EQ(lines[0].text, "00040:0003 ");

    // Nothing changed: nothing handed on, nothing logged.
    Step(100);
    EXPECT_EQ(links_->Broadcasts().size(), 2u);
    EXPECT_TRUE(LinesSoFar(viewer).empty());
}

TEST_F(PublicationTest, ATickThatWentBackRestartsThePeriod) {
    Publish({{3, 9}});
    tick.Set(1000); // earlier than the construction's tick: the period starts anew
    server->OnCycleTimer(nullptr);
    Step(99);
    EXPECT_TRUE(links_->Broadcasts().empty());
    Step(1);
    ASSERT_EQ(links_->Broadcasts().size(), 1u);
    EXPECT_EQ(links_->Broadcasts().back(), (PortValueMap{{3, 9}}));
}

TEST_F(PublicationTest, OneFailingSocketDoesNotStopTheCycle) {
    links_->throwOnBroadcast = true;
    Publish({{3, 9}});
    Step(100);
    links_->throwOnBroadcast = false;
    Publish({{3, 10}});
    Step(100);
    ASSERT_EQ(links_->Broadcasts().size(), 1u);
    EXPECT_EQ(links_->Broadcasts().back(), (PortValueMap{{3, 10}}));
}

// --- Device status and the offline rules, on a hand-moved tick ---

class StatusTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // No VIRTUAL ports: the cycle does not wait on the port-set event.
        PutServerFile(ServerXml{"Passive", "NO", "",
                                {{"MX01", "MX", 2, {}, {{10}}}, {"OM01", "OMRON", 3, {}, {{15}}}, {"VR01", "VIRTUAL", 5, {}, {}}}});
        server = MakeServer();
        ASSERT_TRUE(server->HasPortTable());
    }
    void Report(uint32_t id, uint32_t connected, uint32_t warning, int cycleTime = -1) {
        JexXmlItem body = Status(id, connected, warning, cycleTime);
        server->OnDeviceBusMessage(nullptr, "DEVICE", "DeviceStatusUpdate", body);
    }
    // Cycle steps of 1 s for ms; the tick at which device 2 first read offline, or 0.
    uint32_t RunUntilOffline(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 1000) {
            tick.Advance(1000);
            server->OnCycleTimer(nullptr);
            if (!server->IsDeviceConnected(2)) return tick.Get();
        }
        return 0;
    }

    testsupport::FakeTick tick{1000000};
    std::unique_ptr<JexOstrelServer> server;
};

TEST_F(StatusTest, StatusIsKeptPerDeviceId) {
    Report(2, 1, 1, 25);
    EXPECT_TRUE(server->IsDeviceConnected(2));
    EXPECT_TRUE(server->IsDeviceWarning(2));
    EXPECT_EQ(server->GetDeviceCycleTime(2), 25);
    Report(2, 7, 0); // no CycleTime: 0
    EXPECT_TRUE(server->IsDeviceConnected(2));
    EXPECT_FALSE(server->IsDeviceWarning(2));
    EXPECT_EQ(server->GetDeviceCycleTime(2), 0);
    JexXmlItem bare;
    bare.SetXmlText("<Message><BinaryData JEX_TYPE=\"L\"><DeviceId JEX_TYPE=\"U4\">2</DeviceId></BinaryData></Message>");
    server->OnDeviceBusMessage(nullptr, "DEVICE", "DeviceStatusUpdate", bare); // no IsConnected: not connected
    EXPECT_FALSE(server->IsDeviceConnected(2));

    JexXmlItem other = Status(2, 1, 1, 5);
    server->OnDeviceBusMessage(nullptr, "DEVICE", "devicestatusupdate", other); // ids are case-sensitive
    EXPECT_FALSE(server->IsDeviceConnected(2));

    Report(9, 0, 1, 5); // no bus for the id
    Report(5, 0, 1, 5); // VIRTUAL
    for (int id : {5, 9, -1, 16}) {
        EXPECT_TRUE(server->IsDeviceConnected(id)) << id;
        EXPECT_FALSE(server->IsDeviceWarning(id)) << id;
        EXPECT_EQ(server->GetDeviceCycleTime(id), 0) << id;
    }
}

TEST_F(StatusTest, SilentFor60SecondsIsOfflineUntilTheNextStatus) {
    server->OnCycleTimer(nullptr); // the first check: nobody reported yet
    Report(2, 1, 1, 40);
    Report(3, 1, 0);
    const uint32_t reported = tick.Get();
    // Device 3 keeps reporting every 5 s.
    for (uint32_t t = 0; t < 59000; t += 1000) {
        tick.Advance(1000);
        if (t % 5000 == 0) Report(3, 1, 0);
        server->OnCycleTimer(nullptr);
    }
    EXPECT_TRUE(server->IsDeviceConnected(2)) << "still within 60 s";
    const uint32_t offlineAt = RunUntilOffline(20000);
    ASSERT_NE(offlineAt, 0u);
    EXPECT_GE(offlineAt - reported, 60000u);
    EXPECT_LE(offlineAt - reported, 60000u + 11000u); // checked about every 10 s
    EXPECT_FALSE(server->IsDeviceWarning(2));
    EXPECT_EQ(server->GetDeviceCycleTime(2), 0);
    EXPECT_TRUE(server->IsDeviceConnected(3));
    EXPECT_TRUE(server->IsDeviceConnected(5)); // VIRTUAL: always connected

    Report(2, 1, 0, 30);
    EXPECT_TRUE(server->IsDeviceConnected(2));
    EXPECT_EQ(server->GetDeviceCycleTime(2), 30);
}

// A status that comes after the cycle read its tick (the bus delivers on its own thread) shows
// a tick a little later than the check's: no wrap, and the device is not marked offline early.
TEST_F(StatusTest, AStatusNewerThanTheChecksTickIsNoWrap) {
    server->OnCycleTimer(nullptr);
    tick.Advance(JexOstrelServer::kOfflineCheckIntervalMs + 1000);
    const uint32_t checked = tick.Get();
    tick.Set(checked + 1);
    Report(2, 1, 0);
    tick.Set(checked); // the cycle read its tick before the status came
    server->OnCycleTimer(nullptr);
    const uint32_t offlineAt = RunUntilOffline(90000);
    ASSERT_NE(offlineAt, 0u);
    EXPECT_GE(offlineAt, checked + 1 + JexOstrelServer::kOfflineAfterMs);
}

// Across the wrap of the tick count a device is not marked offline early: the check and the
// device's tick start counting anew.
TEST_F(StatusTest, TheTickWrapRestartsTheCount) {
    tick.Set(0xFFFFFFFFu - 30000);
    server->OnCycleTimer(nullptr);
    Report(2, 1, 0);
    for (int i = 0; i < 40; ++i) { // to 10 s after the wrap
        tick.Advance(1000);
        server->OnCycleTimer(nullptr);
    }
    ASSERT_LT(tick.Get(), 20000u);
    EXPECT_TRUE(server->IsDeviceConnected(2));
    const uint32_t offlineAt = RunUntilOffline(90000);
    ASSERT_NE(offlineAt, 0u);
    EXPECT_GE(offlineAt, 60000u);
}

} // namespace
