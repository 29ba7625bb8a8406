// test-labels: tsan
// The client component in one process: the test plays the server (it creates the table and
// holds the server's receiving end of the server bus) and, through a table view of its own,
// the owning device.
#include "server/JexOstrelClient.h"

#include "platform/MessageBox.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelPortTable.h"
#include "tests/server/OstrelAccessTestKit.h"
#include "tests/support/FakeTick.h"
#include "tests/support/NoDescriptorsLeft.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfBusTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using accesstest::BusEnd;
using mmftest::Hex;
using ostrel::OstrelPortTable;
using ostrel::PublishRule;
using ostrel::TablePort;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Device 1: outputs 100..102 (102 write-only), input 103, a write-only output 200 before a
// readable one 201; device 2: output 104; the last port of the table belongs to device 1.
constexpr int kOut = 100;
constexpr int kOut2 = 101;
constexpr int kWriteOnly = 102;
constexpr int kIn = 103;
constexpr int kOther = 104;
constexpr int kWriteOnlyThenReadable = 200;
constexpr int kLast = 99999;
const std::vector<TablePort> kPorts = {{kOut, 1, false, false},  {kOut2, 1, false, false},
                                       {kWriteOnly, 1, false, true}, {kIn, 1, true, false},
                                       {kOther, 2, false, false},
                                       {kWriteOnlyThenReadable, 1, false, true}, {kWriteOnlyThenReadable + 1, 1, false, false},
                                       {kLast, 1, false, false}};

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

class JexOstrelClientTest : public testing::Test {
protected:
    void CreateServer(bool simulationMode = false) {
        ASSERT_TRUE(server.Create(name, kPorts, false, simulationMode));
        server.CreatePortSetEvent();
        ASSERT_TRUE(device.Attach(name, 1));
    }
    // Opens the client on the server's table; Open returns once it is attached.
    void OpenClient(const std::string& xmlText = "") {
        if (!xmlText.empty()) {
            const std::string path = (dir.Path() / "client.xml").string();
            testsupport::WriteBytes(path, xmlText);
            client.LoadXmlFile(path);
        }
        client.SetServerName(name);
        client.Open();
        ASSERT_TRUE(client.GetConnected());
    }
    void SetCurrent(int port, uint16_t value) {
        const uint8_t bytes[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        ASSERT_TRUE(server.WriteBlock(port, 1, bytes));
    }

    const std::string name = testsupport::UniqueName("PLANT");
    testsupport::TempDir dir;
    OstrelPortTable server;
    OstrelPortTable device; // device 1's view
    JexOstrelClient client;
};

TEST_F(JexOstrelClientTest, OpenWaitsUpTo3000MsThenKeepsTryingEvery1000Ms) {
    client.SetServerName(name);
    const auto start = Clock::now();
    client.Open();
    const long long waited = MsSince(start);
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 3000 + 500 * testsupport::TimingSlack());
    EXPECT_FALSE(client.GetConnected());
    EXPECT_EQ(client.GetPortValue(kOut), 0);

    const auto created = Clock::now();
    CreateServer();
    SetCurrent(kOut, 5);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetConnected(); }, 3s));
    EXPECT_LE(MsSince(created), 1000 + 200 * testsupport::TimingSlack());
    EXPECT_EQ(client.GetPortValue(kOut), 5);

    // Only the first Open acts.
    const auto again = Clock::now();
    client.Open();
    EXPECT_LT(MsSince(again), 50);
}

// A stopped server leaves its table filled with 0xFF while another party holds it: every port
// reads as configured and write-only. A client that took that for a live table would, once the
// server rebuilt it, write straight into the inputs of devices; it waits for the rebuilt table.
TEST_F(JexOstrelClientTest, AClientConnectsNotToATornDownTableButToTheOneRebuiltAfterIt) {
    CreateServer();
    server.TearDown(); // the device's view keeps the mapping
    client.SetServerName(name);
    client.Open();
    EXPECT_FALSE(client.GetConnected());

    const auto created = Clock::now();
    ASSERT_TRUE(server.Create(name, kPorts, false, false));
    SetCurrent(kIn, 42);
    SetCurrent(kOut, 10);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.GetConnected(); }, 3s));
    EXPECT_LE(MsSince(created), 1000 + 200 * testsupport::TimingSlack());
    client.SetPortValue(kIn, 999);
    client.SetPortValue(kOut + 50, 7);
    client.SetPortValue(kOut, 7);
    EXPECT_EQ(server.CurrentValue(kIn), 42);
    EXPECT_EQ(server.SetFlag(kIn), pt::kFlagIdle);
    EXPECT_EQ(server.SetFlag(kOut + 50), pt::kFlagIdle);
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagRequested);
    EXPECT_EQ(server.RequestedValue(kOut), 7);
    EXPECT_EQ(client.GetPortValue(kOut), 10);
}

TEST_F(JexOstrelClientTest, OpenReturnsOnceAttachedAndUsesTheUpperCasedName) {
    CreateServer();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    client.SetServerName(lower);
    const auto start = Clock::now();
    client.Open();
    EXPECT_TRUE(client.GetConnected());
    EXPECT_LT(MsSince(start), 500 * testsupport::TimingSlack());
    EXPECT_EQ(client.GetServerName(), lower);
}

TEST_F(JexOstrelClientTest, ReadsGiveTheCurrentValueOfConfiguredPortsOnly) {
    CreateServer();
    OpenClient();
    SetCurrent(kOut, 0x8005);
    const uint8_t unconfigured[] = {9, 0};
    ASSERT_TRUE(server.WriteBlock(kOut + 50, 1, unconfigured));
    struct Case {
        const char* what;
        std::function<int()> read;
        int expected;
    };
    const Case cases[] = {
        {"value", [&] { return client.GetPortValue(kOut); }, 0x8005},
        {"unconfigured port", [&] { return client.GetPortValue(kOut + 50); }, 0},
        {"port -1", [&] { return client.GetPortValue(-1); }, 0},
        {"port 100000", [&] { return client.GetPortValue(100000); }, 0},
        {"bool", [&] { return client.GetBoolPortValue(kOut); }, 1},
        {"mask 4", [&] { return int(client.GetBitMask(kOut, 4)); }, 1},
        {"mask 2", [&] { return int(client.GetBitMask(kOut, 2)); }, 0},
        {"mask of an unconfigured port", [&] { return int(client.GetBitMask(kOut + 50, 1)); }, 0},
        {"index 16", [&] { return int(client.GetBitIndex(kOut, 16)); }, 1},
        {"index 3", [&] { return int(client.GetBitIndex(kOut, 3)); }, 1},
        {"index 2", [&] { return int(client.GetBitIndex(kOut, 2)); }, 0},
        {"index 0", [&] { return int(client.GetBitIndex(kOut, 0)); }, 0},
        {"index 33", [&] { return int(client.GetBitIndex(kOut, 33)); }, 0},
        {"index 17", [&] { return int(client.GetBitIndex(kOut, 17)); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
}

// Each case on a fresh table: what a single-port set leaves in the table.
TEST_F(JexOstrelClientTest, SinglePortSets) {
    struct Case {
        const char* what;
        bool simulation;
        std::function<void(JexOstrelClient&, OstrelPortTable&)> steps;
        int port;
        int8_t flag;
        uint16_t requested;
        uint16_t current;
    };
    const Case cases[] = {
        {"an output port: requested value and flag 1", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValue(kOut, 0x12345); }, kOut, pt::kFlagRequested,
         0x2345, 10},
        {"a write-only port changes at once", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValue(kWriteOnly, 44); }, kWriteOnly,
         pt::kFlagRequested, 44, 44},
        {"an input port is refused", false, [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValue(kIn, 44); },
         kIn, pt::kFlagIdle, 0, 10},
        {"an input port may be set in simulation", true,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValue(kIn, 44); }, kIn, pt::kFlagRequested, 44, 10},
        {"an unconfigured port is refused", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValue(kOut + 50, 44); }, kOut + 50, pt::kFlagIdle, 0,
         10},
        {"DisableOutput refuses every single-port set", false,
         [](JexOstrelClient& c, OstrelPortTable&) {
             c.SetDisableOutput(true);
             c.SetPortValue(kOut, 1);
             c.SetBoolPortValue(kOut, 1);
             c.SetBitMask(kOut, 1, true);
             c.SetBitIndex(kOut, 1, true);
             c.SetPortValueByName("Word", 1);
             c.SetPortValueByName("Bit", 1);
         },
         kOut, pt::kFlagIdle, 0, 10},
        {"bool", false, [](JexOstrelClient& c, OstrelPortTable&) { c.SetBoolPortValue(kOut, 7); }, kOut,
         pt::kFlagRequested, 1, 10},
        {"by name", false, [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValueByName("Word", 300); }, kOut,
         pt::kFlagRequested, 300, 10},
        {"an unknown name does nothing", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValueByName("word", 300); }, kOut, pt::kFlagIdle, 0,
         10},
        // Bit sets; the current value is 10 (bits 2 and 8).
        {"mask 4 on a pending request of 1 gives 5", false,
         [](JexOstrelClient& c, OstrelPortTable&) {
             c.SetPortValue(kOut, 1);
             c.SetBitMask(kOut, 4, true);
         },
         kOut, pt::kFlagRequested, 5, 10},
        {"without a pending request the current value is changed", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitMask(kOut, 1, true); }, kOut, pt::kFlagRequested, 11,
         10},
        {"clearing a bit", false, [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitMask(kOut, 8, false); }, kOut,
         pt::kFlagRequested, 2, 10},
        {"a bit already so asks nothing", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitMask(kOut, 2, true); }, kOut, pt::kFlagIdle, 0, 10},
        {"mask 3 changes nothing", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitMask(kOut, 3, true); }, kOut, pt::kFlagIdle, 0, 10},
        {"a pending block write (flag 4) changes nothing", false,
         [](JexOstrelClient& c, OstrelPortTable& t) {
             t.MarkBlockWrite(kOut, 1);
             c.SetBitMask(kOut, 4, true);
         },
         kOut, pt::kFlagBlockWrite, 0, 10},
        {"a pending block read (flag 8) is no request: the current value is changed", false,
         [](JexOstrelClient& c, OstrelPortTable& t) {
             const uint8_t ten[] = {10, 0};
             t.Request(kOut, 1, false, false); // an old requested value, completed since
             t.WriteBlock(kOut, 1, ten);
             ASSERT_TRUE(t.MarkBlockRead(kOut));
             c.SetBitMask(kOut, 4, true);
         },
         kOut, pt::kFlagRequested, 14, 10},
        {"index 3 sets mask 4", false, [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitIndex(kOut, 3, true); },
         kOut, pt::kFlagRequested, 14, 10},
        {"index 20 changes nothing", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitIndex(kOut, 20, true); }, kOut, pt::kFlagIdle, 0, 10},
        {"index 0 changes nothing", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitIndex(kOut, 0, true); }, kOut, pt::kFlagIdle, 0, 10},
        {"a bit of a write-only port shows at once", false,
         [](JexOstrelClient& c, OstrelPortTable&) { c.SetBitMask(kWriteOnly, 0x8000, true); }, kWriteOnly,
         pt::kFlagRequested, 0x800A, 0x800A},
        {"a bit by name", false, [](JexOstrelClient& c, OstrelPortTable&) { c.SetPortValueByName("Bit", 9); },
         kOut, pt::kFlagRequested, 0x10A, 10},
    };
    const std::string xml = "<Client><Words><Port Name=\"Word\" Port=\"100\"/></Words>"
                            "<Bits><Bit Name=\"Bit\" Port=\"100\" Mask=\"0x100\"/></Bits></Client>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string caseName = testsupport::UniqueName("PLANT");
        OstrelPortTable caseServer;
        ASSERT_TRUE(caseServer.Create(caseName, kPorts, false, c.simulation));
        caseServer.CreatePortSetEvent();
        const uint8_t ten[] = {10, 0};
        for (int port : {kOut, kWriteOnly, kIn, kOut + 50}) caseServer.WriteBlock(port, 1, ten);
        const std::string path = (dir.Path() / "case.xml").string();
        testsupport::WriteBytes(path, xml);
        JexOstrelClient caseClient;
        caseClient.LoadXmlFile(path);
        caseClient.SetServerName(caseName);
        caseClient.Open();
        ASSERT_TRUE(caseClient.GetConnected());
        c.steps(caseClient, caseServer);
        EXPECT_EQ(caseServer.SetFlag(c.port), c.flag);
        EXPECT_EQ(caseServer.RequestedValue(c.port), c.requested);
        EXPECT_EQ(caseServer.CurrentValue(c.port), c.current);
    }
}

// A client kept across a server restart goes by what the restarted server's table now holds:
// a set to a port made an input (a request there would hold off the device's values for good)
// or left out is refused, and a port that is no longer write-only does not show the value at
// once.
TEST_F(JexOstrelClientTest, AClientKeptAcrossARestartWithAnotherConfigurationSetsOnlyWhatTheTableNowAllows) {
    CreateServer();
    OpenClient();
    server.TearDown();
    const std::vector<TablePort> changed = {{kOut, 1, true, false}, {kWriteOnly, 1, false, false}, {kOther, 2, false, false}};
    ASSERT_TRUE(server.Create(name, changed, false, false));

    client.SetPortValue(kOut, 5);
    client.SetBitMask(kOut, 1, true);
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle) << "now an input";
    client.SetPortValue(kOut2, 5);
    EXPECT_EQ(server.SetFlag(kOut2), pt::kFlagIdle) << "now left out";
    client.SetPortValue(kWriteOnly, 6);
    EXPECT_EQ(server.SetFlag(kWriteOnly), pt::kFlagRequested);
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 0) << "no longer write-only";
    client.SetPortValue(kOther, 7);
    EXPECT_EQ(server.SetFlag(kOther), pt::kFlagRequested);
}

// Ports the restarted server added are the client's too: read as the table holds them now,
// not as 0, and set unless they are inputs. While the server is gone, its fill reads on the
// ports the client knew only, as before the restart: the rest read as not configured.
TEST_F(JexOstrelClientTest, AClientKeptAcrossARestartThatAddedPortsReadsAndSetsThem) {
    CreateServer();
    OpenClient();
    server.TearDown();
    constexpr int kAdded = 300;
    EXPECT_EQ(client.GetPortValue(kOut), 0xFFFF);
    EXPECT_EQ(client.GetPortValue(kAdded), 0);
    EXPECT_FALSE(client.GetBitIndex(kAdded, 1));
    EXPECT_EQ(client.GetBinaryLengthData(kAdded, 2, false), "    ");

    std::vector<TablePort> grown = kPorts;
    grown.push_back({kAdded, 2, false, false});
    grown.push_back({kAdded + 1, 2, true, false});
    ASSERT_TRUE(server.Create(name, grown, false, false));
    SetCurrent(kAdded, 0x1234);
    SetCurrent(kAdded + 1, 0x5678);

    EXPECT_EQ(client.GetPortValue(kAdded), 0x1234);
    EXPECT_EQ(client.GetPortValue(kAdded + 1), 0x5678);
    EXPECT_EQ(client.GetBinaryLengthData(kAdded, 2, false), Bytes({0x34, 0x12, 0x78, 0x56}));
    client.SetPortValue(kAdded, 9);
    EXPECT_EQ(server.SetFlag(kAdded), pt::kFlagRequested);
    EXPECT_EQ(server.RequestedValue(kAdded), 9);
    client.SetPortValue(kAdded + 1, 9);
    EXPECT_EQ(server.SetFlag(kAdded + 1), pt::kFlagIdle) << "an input";
}

TEST_F(JexOstrelClientTest, ASetRequestSignalsThePortSetEvent) {
    CreateServer();
    OpenClient();
    EXPECT_EQ(device.WaitPortSet(0), JexEvent::kTimedOut);
    client.SetPortValue(kOut, 1);
    EXPECT_EQ(device.WaitPortSet(0), JexEvent::kSignalled);
    client.SetBitMask(kOut, 2, true);
    EXPECT_EQ(device.WaitPortSet(0), JexEvent::kSignalled);
    client.SetBitMask(kOut, 2, true); // nothing to change: no request, no signal
    EXPECT_EQ(device.WaitPortSet(0), JexEvent::kTimedOut);
}

TEST_F(JexOstrelClientTest, NamedPortsFromTheClientXmlText) {
    CreateServer();
    const std::string xml = R"(<?xml version="1.0"?>
<!-- named ports -->
<Anything>
  <Bits>
    <B Name="Run" Port="100101" Mask="0x8"/>
    <B Name="Twice" Port="7" Mask="2"/>
    <B Port="3"/>
  </Bits>
  <Words>
    <W Name="Speed" Port="00101"/>
    <W Name="Twice" Port="104"/>
  </Words>
  <Strings>
    <S Name="Text" Port="100" WordLength="0x2" Swap="1"/>
    <S Name="Plain" Port="100" WordLength="2" Swap="0"/>
  </Strings>
  <Nested><Words><W Name="Deep" Port="5"/></Words></Nested>
</Anything>)";
    OpenClient(xml);
    using Data = JexOstrelClient::PortStringData;
    const std::map<std::string, Data> expected = {
        {"", {"", Data::Bit, 3, 0, 0, false}},
        {"Run", {"Run", Data::Bit, 101, 8, 0, false}},
        {"Speed", {"Speed", Data::Word, 101, 0, 0, false}},
        {"Twice", {"Twice", Data::Word, 104, 0, 0, false}},
        {"Text", {"Text", Data::String, 100, 0, 2, true}},
        {"Plain", {"Plain", Data::String, 100, 0, 2, false}},
    };
    EXPECT_EQ(client.NamedPorts(), expected);

    SetCurrent(kOut2, 0x000C);
    EXPECT_EQ(client.GetPortValueByName("Run"), 1) << "a bit entry reads 0 or 1";
    EXPECT_EQ(client.GetPortValueByName("Speed"), 12);
    EXPECT_EQ(client.GetPortValueByName("speed"), 0) << "names match exactly";
}

TEST_F(JexOstrelClientTest, BlockReadsOfCurrentValues) {
    CreateServer();
    OpenClient("<C><Strings><S Name=\"Swapped\" Port=\"100\" WordLength=\"2\" Swap=\"1\"/>"
               "<S Name=\"Plain\" Port=\"100\" WordLength=\"2\"/></Strings>"
               "<Words><W Name=\"Word\" Port=\"100\"/></Words></C>");
    SetCurrent(kOut, 0x4142);
    SetCurrent(kOut2, 0x4344);
    SetCurrent(kLast, 0x3031);
    struct Case {
        const char* what;
        std::function<std::string()> read;
        std::string expected;
    };
    const Case cases[] = {
        {"low byte first", [&] { return client.GetBinaryLengthData(kOut, 2, false); }, "BADC"},
        {"swapped", [&] { return client.GetBinaryLengthData(kOut, 2, true); }, "ABCD"},
        {"an unconfigured first port gives blanks", [&] { return client.GetBinaryLengthData(kOut + 50, 2, false); },
         "    "},
        {"a port outside the table gives nothing", [&] { return client.GetBinaryLengthData(100000, 1, false); },
         ""},
        {"no words, no bytes", [&] { return client.GetBinaryLengthData(kOut, 0, false); }, ""},
        {"the last port alone", [&] { return client.GetBinaryLengthData(kLast, 1, false); }, "10"},
        {"words beyond port 99999 give nothing", [&] { return client.GetBinaryLengthData(kLast, 3, false); },
         ""},
        {"a count near 2^31 gives nothing (and allocates nothing)",
         [&] { return client.GetBinaryLengthData(kOut, 0x7FFFFFFF, false); }, ""},
        {"a negative port gives nothing", [&] { return client.GetBinaryLengthData(-1, 2, false); }, ""},
        {"a string entry with Swap 1 read with swap gives the unswapped bytes",
         [&] { return client.GetBinaryData("Swapped", true); }, "BADC"},
        {"a string entry with Swap 1 read without swap", [&] { return client.GetBinaryData("Swapped", false); },
         "ABCD"},
        {"a string entry without Swap", [&] { return client.GetBinaryData("Plain", false); }, "BADC"},
        {"a word entry reads one word", [&] { return client.GetBinaryData("Word", true); }, "AB"},
        {"by name and length", [&] { return client.GetBinaryLengthData("Swapped", 1, false); }, "AB"},
        {"an unknown name", [&] { return client.GetBinaryData("None", false); }, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
    std::string kept = "kept";
    client.GetBinaryLengthData("None", kept, 1, false);
    client.GetBinaryData("None", kept, false);
    EXPECT_EQ(kept, "kept") << "an unknown name leaves the caller's string";
    client.GetBinaryData("Plain", kept, true);
    EXPECT_EQ(kept, "ABCD");
}

// Ports 31 and 63 lie across two cache lines, and a device stores their values in two parts:
// a client reading meanwhile sees the old value or the new, never half of each.
TEST_F(JexOstrelClientTest, ReadsNeverSeeHalfOfAValueTheDeviceIsStoring) {
    constexpr int kPlain = 30; // within one line
    ASSERT_TRUE(server.Create(name, {{kPlain, 3, false, false}, {31, 3, false, false}, {63, 3, false, false}}, false,
                              false));
    OpenClient();
    struct Read {
        const char* what;
        int port;
        std::function<uint16_t()> read;
        long count = 0;
        long halves = 0; // neither 0x0000 nor 0xFFFF
        long full = 0;   // 0xFFFF
    };
    std::string block;
    const auto word = [&](int port) {
        const auto at = 2 * static_cast<std::size_t>(port - kPlain);
        return static_cast<uint16_t>(static_cast<uint8_t>(block[at]) | static_cast<uint8_t>(block[at + 1]) << 8);
    };
    Read reads[] = {
        {"single", kPlain, [&] { return static_cast<uint16_t>(client.GetPortValue(kPlain)); }},
        {"single", 31, [&] { return static_cast<uint16_t>(client.GetPortValue(31)); }},
        {"single", 63, [&] { return static_cast<uint16_t>(client.GetPortValue(63)); }},
        {"block", kPlain, [&] { return word(kPlain); }},
        {"block", 31, [&] { return word(31); }},
        {"block", 63, [&] { return word(63); }},
    };
    testsupport::ReadyChild publisher("port_table_party",
                                      {"publish-alternating", name, "3", "{ready}", "400", "30", "31", "63"});
    ASSERT_TRUE(publisher.WaitReady());
    const auto end = Clock::now() + 400ms;
    for (long pass = 0; pass < 50'000'000 && Clock::now() < end; ++pass) {
        block = client.GetBinaryLengthData(kPlain, 63 - kPlain + 1, false);
        for (Read& r : reads) {
            const uint16_t value = r.read();
            ++r.count;
            if (value == 0xFFFF) ++r.full;
            if (value != 0 && value != 0xFFFF) ++r.halves;
        }
    }
    EXPECT_EQ(publisher.Wait(), 0);
    long changes = 0;
    for (const Read& r : reads) {
        EXPECT_EQ(r.halves, 0) << r.what << " read of port " << r.port << ", of " << r.count;
        if (r.full > 0 && r.full < r.count) ++changes;
    }
    EXPECT_GT(changes, 0) << "the reads saw the values change";
}

// Such a read waits for a process that hangs holding the table only once, and that wait is
// bounded; then it, and every read after it, reads without the mutex.
TEST_F(JexOstrelClientTest, AReadAcrossTwoCacheLinesWaitsForAHungHolderOnlyOnceAndBoundedly) {
    ASSERT_TRUE(server.Create(name, {{31, 3, false, false}}, false, false));
    SetCurrent(31, 0x1234);
    OpenClient();
    testsupport::ReadyChild holder("port_table_party", {"hold-lock", name, "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    auto start = Clock::now();
    EXPECT_EQ(client.GetPortValue(31), 0x1234);
    EXPECT_GE(MsSince(start), OstrelPortTable::kBoundedLockWaitMs - 50);
    EXPECT_LT(MsSince(start), OstrelPortTable::kBoundedLockWaitMs + 1000 * testsupport::TimingSlack());
    start = Clock::now();
    EXPECT_EQ(client.GetPortValue(31), 0x1234);
    EXPECT_EQ(client.GetBinaryLengthData(31, 2, false), Bytes({0x34, 0x12, 0, 0}));
    EXPECT_LT(MsSince(start), 100 * testsupport::TimingSlack());
    holder.Kill();
    holder.Wait();
}

// The server's receiving end of the server bus sees what the client sends.
class JexOstrelClientBusTest : public JexOstrelClientTest {
protected:
    void SetUp() override {
        CreateServer();
        OpenClient("<C><Strings><S Name=\"Text\" Port=\"100\" WordLength=\"3\" Swap=\"1\"/></Strings></C>");
    }
    // The messages that arrived, once the sentinel (a block read of port kOther) has.
    std::vector<accesstest::Received> MessagesBeforeSentinel() {
        client.SetBlockReadTrigger(kOther);
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            auto m = serverEnd.recorder.Messages();
            return !m.empty() && ostrel::ReadU4Field(m.back().body, "Port") == kOther;
        }));
        auto messages = serverEnd.recorder.Messages();
        if (!messages.empty()) messages.pop_back();
        return messages;
    }

    BusEnd serverEnd{ostrel::ServerBusId(name), false};
};

TEST_F(JexOstrelClientBusTest, BlockWritesMarkTheirPortsAndSendTheirBytes) {
    client.SetDisableOutput(true); // does not apply to block writes
    client.SetBinaryLengthData(kOut, Bytes({1, 2, 3, 4, 5, 6}), 3, false);
    client.SetBinaryData("Text", Bytes({1, 2, 3, 4, 5, 6, 7}), false); // Swap 1: sent swapped
    auto messages = MessagesBeforeSentinel();
    ASSERT_EQ(messages.size(), 2u);
    for (auto& m : messages) {
        EXPECT_EQ(m.channelId, ostrel::kOstrelChannel);
        EXPECT_EQ(m.messageId, ostrel::kBinarySetRequest);
        EXPECT_EQ(m.body.Item("Name").ToString(), ostrel::kBinarySetRequest);
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "DeviceId"), 1u);
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "Port"), uint32_t(kOut));
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "WordLength"), 3u);
        EXPECT_EQ(m.body.Item("Data").GetType(), JexXmlItem::TypeB);
    }
    EXPECT_EQ(Hex(ostrel::ReadBytesField(messages[0].body, "Data")), "010203040506");
    EXPECT_EQ(Hex(ostrel::ReadBytesField(messages[1].body, "Data")), "020104030605");

    // Flags 4 until the device publishes; the last port is write-only, so the block's values
    // show at once.
    for (int port : {kOut, kOut2, kWriteOnly}) EXPECT_EQ(server.SetFlag(port), pt::kFlagBlockWrite) << port;
    EXPECT_EQ(server.CurrentValue(kOut2), 0x0304) << "the second block's bytes, swapped";
    device.Publish({{kOut, 0x0102}, {kOut2, 0x0304}, {kWriteOnly, 0x0506}}, 0, PublishRule::Device);
    for (int port : {kOut, kOut2, kWriteOnly}) EXPECT_EQ(server.SetFlag(port), pt::kFlagIdle) << port;
}

// A block that ends on a readable port shows the values of its write-only ports at once: no
// read of the equipment ever shows them, so the table would keep their old values for good.
TEST_F(JexOstrelClientBusTest, ABlockEndingOnAReadablePortShowsItsWriteOnlyPortsAtOnce) {
    const uint8_t before[] = {9, 9, 9, 9};
    server.WriteBlock(kWriteOnlyThenReadable, 2, before);
    client.SetBinaryLengthData(kWriteOnlyThenReadable, Bytes({1, 2, 3, 4}), 2, false);
    ASSERT_EQ(MessagesBeforeSentinel().size(), 1u);
    EXPECT_EQ(server.SetFlag(kWriteOnlyThenReadable), pt::kFlagBlockWrite);
    EXPECT_EQ(server.SetFlag(kWriteOnlyThenReadable + 1), pt::kFlagBlockWrite);
    EXPECT_EQ(server.CurrentValue(kWriteOnlyThenReadable), 0x0201);
    EXPECT_EQ(server.CurrentValue(kWriteOnlyThenReadable + 1), 0x0909) << "a read shows it";
}

// A client kept across a server restart with another layout: its block writes go by the ports
// as the table now holds them, as its single sets do, not by the layout it found at its attach.
TEST_F(JexOstrelClientBusTest, ABlockWriteOfAClientKeptAcrossARestartGoesByTheTableAsItIsNow) {
    server.TearDown();
    const std::vector<TablePort> changed = {{kOut, 2, false, false},          {kOut2, 2, false, false},
                                            {kWriteOnly, 1, false, false},    {kOther, 2, false, false},
                                            {kWriteOnlyThenReadable, 1, true, false}, {kWriteOnlyThenReadable + 1, 1, false, false}};
    ASSERT_TRUE(server.Create(name, changed, false, false));

    client.SetBinaryLengthData(kOut, Bytes({1, 2, 3, 4}), 2, false);         // now device 2's
    client.SetBinaryLengthData(kWriteOnly, Bytes({5, 6}), 1, false);         // no longer write-only
    client.SetBinaryLengthData(kWriteOnlyThenReadable, Bytes({7, 8, 9, 10}), 2, false); // now starts on an input
    auto messages = MessagesBeforeSentinel();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(ostrel::ReadU4Field(messages[0].body, "DeviceId"), 2u);
    EXPECT_EQ(ostrel::ReadU4Field(messages[0].body, "Port"), uint32_t(kOut));
    EXPECT_EQ(ostrel::ReadU4Field(messages[1].body, "DeviceId"), 1u);
    EXPECT_EQ(ostrel::ReadU4Field(messages[1].body, "Port"), uint32_t(kWriteOnly));
    for (int port : {kOut, kOut2, kWriteOnly}) EXPECT_EQ(server.SetFlag(port), pt::kFlagBlockWrite) << port;
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 0) << "a read shows it now";
    for (int port : {kWriteOnlyThenReadable, kWriteOnlyThenReadable + 1}) {
        EXPECT_EQ(server.SetFlag(port), pt::kFlagIdle) << port;
        EXPECT_EQ(server.CurrentValue(port), 0) << port;
    }
}

// The same for its block reads: the device and the mark go by the table as it is now, and a
// table rebuilt in ACTIVE mode (a mirror, where no device serves a read) takes no mark.
TEST_F(JexOstrelClientBusTest, ABlockReadOfAClientKeptAcrossARestartGoesByTheTableAsItIsNow) {
    server.TearDown();
    ASSERT_TRUE(server.Create(name, {{kOut, 2, false, false}, {kOther, 2, false, false}}, false, false));
    client.SetBlockReadTrigger(kOut);  // now device 2's
    client.SetBlockReadTrigger(kOut2); // no longer configured
    auto messages = MessagesBeforeSentinel();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(ostrel::ReadU4Field(messages[0].body, "DeviceId"), 2u);
    EXPECT_EQ(ostrel::ReadU4Field(messages[0].body, "Port"), uint32_t(kOut));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagBlockRead);
    EXPECT_EQ(server.SetFlag(kOut2), pt::kFlagIdle);

    server.TearDown();
    ASSERT_TRUE(server.Create(name, kPorts, true, false));
    client.SetBlockReadTrigger(kOut2);
    EXPECT_EQ(server.SetFlag(kOut2), pt::kFlagIdle) << "no device serves it in ACTIVE mode";
    EXPECT_FALSE(client.IsBlockReadPending(kOut2));
}

// A read pending when the server goes is dropped: the restarted server's table starts with
// every flag 0, which would pass it off as complete though no device ever read the block.
TEST_F(JexOstrelClientBusTest, ABlockReadPendingWhenTheServerGoesIsNotReportedComplete) {
    std::atomic<int> completed{0};
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient*, int) { ++completed; });
    client.SetBlockReadTrigger(kOut);
    ASSERT_TRUE(client.IsBlockReadPending(kOut));
    server.TearDown();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.IsBlockReadPending(kOut); }, 2s));
    ASSERT_TRUE(server.Create(name, kPorts, false, false));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(completed, 0);

    // The reads asked of the restarted server complete as ever.
    client.SetBlockReadTrigger(kOut);
    device.Publish({{kOut, 4}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completed == 1; }, 2s));
}

// Nor when the restarted server rebuilds the table before the client's next round sees the
// teardown: a server that was killed leaves no teardown at all, and one stopped and started at
// once leaves it for less than a round. The table's creation stamp tells the tables apart.
TEST_F(JexOstrelClientBusTest, ABlockReadPendingWhenTheTableIsRebuiltBeforeTheNextRoundIsNotReportedComplete) {
    std::atomic<int> completed{0};
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient*, int) { ++completed; });
    for (const bool tornDown : {false, true}) {
        SCOPED_TRACE(tornDown ? "stopped and started at once" : "killed and started again");
        client.SetBlockReadTrigger(kOut);
        ASSERT_TRUE(client.IsBlockReadPending(kOut));
        if (tornDown) server.TearDown();
        ASSERT_TRUE(server.Create(name, kPorts, false, false));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.IsBlockReadPending(kOut); }, 2s));
        EXPECT_EQ(completed, 0);
    }

    client.SetBlockReadTrigger(kOut);
    device.Publish({{kOut, 4}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completed == 1; }, 2s));
}

TEST_F(JexOstrelClientBusTest, BlockWritesThatMustNotGoSendNothingAndMarkNothing) {
    struct Case {
        const char* what;
        int port;
        std::string bytes;
        int words;
    };
    const Case cases[] = {
        {"over two devices", kOut2, std::string(8, 'a'), 4},
        {"an input port at an end", kOut2, std::string(6, 'a'), 3},
        {"an unconfigured last port", kOut, std::string(100, 'a'), 50},
        {"past port 99999", kLast, std::string(4, 'a'), 2},
        {"no words", kOut, "", 0},
        {"a port outside the table", 100000, "ab", 1},
        {"fewer bytes than words", kOut, "abc", 2},
    };
    for (const Case& c : cases) client.SetBinaryLengthData(c.port, c.bytes, c.words, false);
    client.SetBinaryData("None", "ab", false);
    EXPECT_TRUE(MessagesBeforeSentinel().empty());
    for (int port : {kOut, kOut2, kWriteOnly, kIn, kLast}) EXPECT_EQ(server.SetFlag(port), pt::kFlagIdle);
}

TEST_F(JexOstrelClientBusTest, BlockReadTriggerMarksAnIdlePortAndCompletesOnceItIsPublished) {
    std::mutex lock;
    std::vector<int> completed;
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient* sender, int port) {
        EXPECT_EQ(sender, &client);
        std::lock_guard<std::mutex> guard(lock);
        completed.push_back(port);
    });
    auto completions = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return completed;
    };
    client.SetPortValue(kOut2, 3); // flag 1: left as it is
    client.SetBlockReadTrigger(kOut);
    client.SetBlockReadTrigger(kOut2);
    client.SetBlockReadTrigger(kOut + 50); // not configured: nothing
    auto messages = MessagesBeforeSentinel();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].messageId, ostrel::kBinaryGetRequest);
    EXPECT_EQ(messages[0].channelId, ostrel::kOstrelChannel);
    EXPECT_EQ(ostrel::ReadU4Field(messages[0].body, "DeviceId"), 1u);
    EXPECT_EQ(ostrel::ReadU4Field(messages[0].body, "Port"), uint32_t(kOut));
    EXPECT_EQ(ostrel::ReadU4Field(messages[1].body, "Port"), uint32_t(kOut2));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagBlockRead);
    EXPECT_EQ(server.SetFlag(kOut2), pt::kFlagRequested);
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(completions().empty());

    device.Publish({{kOut, 8}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completions().size() == 1; }));
    EXPECT_EQ(completions()[0], kOut);
    EXPECT_FALSE(client.IsBlockReadPending(kOut));

    // The request of kOut2 is taken and completed: then its block read is complete too.
    device.TakeRequests(0);
    device.Publish({{kOut2, 3}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completions().size() == 2; }));
    EXPECT_EQ(completions()[1], kOut2);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(completions().size(), 2u) << "each completion once";
}

// A one-shot reader may close once it has its data: the completions of the same tick after its
// handler destroyed the client are not raised on the destroyed client.
TEST_F(JexOstrelClientBusTest, AHandlerThatDestroysItsClientGetsNoFurtherCompletions) {
    auto oneShot = std::make_unique<JexOstrelClient>();
    oneShot->SetServerName(name);
    oneShot->Open();
    ASSERT_TRUE(oneShot->GetConnected());
    std::atomic<int> calls{0};
    JexOstrelClient* released = oneShot.release();
    released->SetOnBlockReadTriggerComplete([&](JexOstrelClient* sender, int) {
        ++calls;
        delete sender;
    });
    released->SetBlockReadTrigger(kOut);
    released->SetBlockReadTrigger(kOut2);
    // Both complete in one publication, so one tick of the client finds both.
    device.Publish({{kOut, 1}, {kOut2, 2}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return calls > 0; }, 2s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls, 1);
}

TEST_F(JexOstrelClientBusTest, BlockReadsWithoutAHandlerAreDroppedAtTheNextTick) {
    client.SetBlockReadTrigger(kOut);
    EXPECT_TRUE(client.IsBlockReadPending(kOut));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.IsBlockReadPending(kOut); }, 1s));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagBlockRead) << "the flag stays for the device";
}

TEST_F(JexOstrelClientBusTest, ABlockReadTheDeviceNeverCompletesIsDroppedAfter3000MsOfTheTick) {
    testsupport::FakeTick tick(50000);
    std::atomic<int> completed{0};
    client.SetOnBlockReadTriggerComplete([&](JexOstrelClient*, int) {
        ++completed;
        throw std::runtime_error("a handler's exception stops nothing");
    });
    client.SetBlockReadTrigger(kOut);
    tick.Advance(2999);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client.IsBlockReadPending(kOut));
    tick.Advance(1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.IsBlockReadPending(kOut); }, 2s));
    device.Publish({{kOut, 1}}, 0, PublishRule::Device);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(completed, 0);

    // A second trigger restarts the time of a pending read.
    client.SetBlockReadTrigger(kOut);
    tick.Advance(2000);
    client.SetBlockReadTrigger(kOut);
    tick.Advance(2000);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client.IsBlockReadPending(kOut));
    // A tick count that went back (wrapped) keeps the read pending.
    tick.Set(100);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client.IsBlockReadPending(kOut));
    device.Publish({{kOut, 2}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completed == 1; }, 2s));
    client.SetBlockReadTrigger(kOut2);
    device.Publish({{kOut2, 2}}, 0, PublishRule::Device);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return completed == 2; }, 2s));
}

// In ACTIVE mode the server drops a block-read request and the link to the master leaves a port
// marked for one unchanged: the trigger does nothing, so the master's values keep coming.
TEST_F(JexOstrelClientTest, InActiveModeABlockReadTriggerDoesNothingAndTheMastersValuesKeepComing) {
    ASSERT_TRUE(server.Create(name, kPorts, true, false));
    ASSERT_TRUE(server.CreatePortSetEvent());
    OpenClient();
    OstrelPortTable link;
    ASSERT_TRUE(link.Attach(name));
    client.SetOnBlockReadTriggerComplete([](JexOstrelClient*, int) {});
    client.SetBlockReadTrigger(kOut);
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_FALSE(client.IsBlockReadPending(kOut));
    link.Publish({{kOut, 11}}, 0, PublishRule::ActiveLink);
    EXPECT_EQ(client.GetPortValue(kOut), 11);
}

TEST_F(JexOstrelClientTest, DeviceErrorCodes) {
    JexOstrelClient unattached;
    EXPECT_EQ(unattached.GetDeviceErrorCode(1), 0);
    CreateServer();
    OpenClient();
    device.SetErrorCode(1, -7);
    device.SetErrorCode(15, 1234);
    EXPECT_EQ(client.GetDeviceErrorCode(1), -7);
    EXPECT_EQ(client.GetDeviceErrorCode(15), 1234);
    EXPECT_EQ(client.GetDeviceErrorCode(16), 0);
    EXPECT_EQ(client.GetDeviceErrorCode(-1), 0);
}

TEST_F(JexOstrelClientTest, AnEmptyXmlFileKeepsTheEarlierText) {
    CreateServer();
    const std::string first = (dir.Path() / "first.xml").string();
    const std::string empty = (dir.Path() / "empty.xml").string();
    testsupport::WriteBytes(first, "<C><Words><W Name=\"A\" Port=\"100\"/></Words></C>");
    testsupport::WriteBytes(empty, "");
    client.LoadXmlFile(first);
    client.LoadXmlFile(empty);
    client.LoadXmlFile((dir.Path() / "missing.xml").string());
    OpenClient();
    EXPECT_EQ(client.NamedPorts().count("A"), 1u);
}

// A client whose bus end could not be opened at Open (no descriptor left for a moment) opens it
// at its next block call: the block write and read reach the server, instead of leaving their
// ports marked for requests that were never sent.
TEST_F(JexOstrelClientTest, ABusEndThatDidNotOpenAtOpenIsOpenedByTheNextBlockCall) {
#if defined(__SANITIZE_ADDRESS__)
    // The build with UBSan: its type checks of the component's calls need descriptors of their own.
    GTEST_SKIP() << "the undefined-behaviour checks cannot run without descriptors";
#endif
    CreateServer();
    BusEnd serverEnd{ostrel::ServerBusId(name), false};
    {
        testsupport::NoDescriptorsLeft noneLeft;
        ASSERT_TRUE(noneLeft.InForce());
        // The bus end's refusal is a box: the descriptors come back as it is shown, so the table
        // attaches while Open waits.
        std::atomic<int> boxes{0};
        const platform::MessageBoxHandler previous =
            platform::SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
                if (boxes++ == 0) noneLeft.Free();
                return 1;
            });
        client.SetServerName(name);
        client.Open();
        platform::SetMessageBoxHandler(previous);
        ASSERT_GT(boxes.load(), 0) << "the bus end opened: the case is not shown";
    }
    ASSERT_TRUE(client.GetConnected());

    client.SetBinaryLengthData(kOut, Bytes({1, 2}), 1, false);
    client.SetBlockReadTrigger(kOther);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return serverEnd.recorder.Messages().size() == 2; }));
    const auto messages = serverEnd.recorder.Messages();
    EXPECT_EQ(messages[0].messageId, ostrel::kBinarySetRequest);
    EXPECT_EQ(messages[1].messageId, ostrel::kBinaryGetRequest);
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagBlockWrite);
    EXPECT_EQ(server.SetFlag(kOther), pt::kFlagBlockRead);
}

} // namespace
