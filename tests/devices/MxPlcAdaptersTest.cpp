// The MX link adapters: what Setup reads into the controls, how the template passes calls on
// and contains a control that throws, and the links they open against the simulator process.
#include "devices/JexMxActAJ71E71TCP.h"
#include "devices/JexMxActAJ71QE71TCP.h"
#include "devices/JexMxActCCBD.h"
#include "devices/JexMxActEasyIF.h"
#include "devices/JexMxActMnetGBD.h"
#include "devices/JexMxActMnetHBD.h"
#include "devices/JexMxActQJ71E71TCP.h"
#include "platform/plc/PlcLinkResult.h"
#include "tests/support/PipedChild.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using testsupport::TempDir;

// Fixture that gives each test its own TempDir. Write puts settings files there, and the adapters
// read them by the returned path.
class MxAdapters : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the path is returned. Writing the same name again replaces the file.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir.Str() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    TempDir dir;
};

using Properties = std::map<std::string, std::string>;

// Every property of a control as text, after it was set to a sentinel (77, "x") and the
// adapter's Setup ran, so that a property Setup sets shows.
template <class Adapter>
Properties SetupOf(const std::string& ini, const std::string& section) {
    // A fresh adapter for each call, so no sentinel or value from an earlier case carries over.
    Adapter adapter;
    auto& c = adapter.Control();
    Properties p;
    // The branch is chosen at compile time by the control's members. A control with a logical
    // station number has none of the address properties, so only that one is set and read back.
    if constexpr (requires { c.ActLogicalStationNumber; }) {
        c.ActLogicalStationNumber = 77;
        adapter.Setup(ini, section);
        p["LogicalStation"] = std::to_string(c.ActLogicalStationNumber);
        return p;
    } else {
        // Every integer property starts at 77. A 77 read back after Setup means Setup left that
        // property alone, as opposed to a 0 it wrote for a missing key.
        c.ActCpuType = c.ActNetworkNumber = c.ActStationNumber = c.ActPortNumber = 77;
        // Only controls that have a host address are given the sentinel source network and source
        // station, and only those are read back.
        if constexpr (requires { c.ActHostAddress; }) {
            c.ActHostAddress = "x";
            c.ActSourceNetworkNumber = c.ActSourceStationNumber = 77;
        }
        adapter.Setup(ini, section);
        p["CpuType"] = std::to_string(c.ActCpuType);
        p["Network"] = std::to_string(c.ActNetworkNumber);
        p["Station"] = std::to_string(c.ActStationNumber);
        p["Port"] = std::to_string(c.ActPortNumber);
        if constexpr (requires { c.ActHostAddress; }) {
            p["Host"] = c.ActHostAddress;
            p["SourceNetwork"] = std::to_string(c.ActSourceNetworkNumber);
            p["SourceStation"] = std::to_string(c.ActSourceStationNumber);
        }
        // Only controls with a through-network type report it, so a case may name "Through" only
        // for such an adapter.
        if constexpr (requires { c.ActThroughNetworkType; }) p["Through"] = std::to_string(c.ActThroughNetworkType);
        return p;
    }
}

TEST_F(MxAdapters, SetupReadsTheKeysOfItsRowIntoItsControl) {
    // The values test the number parsing. "12ab" reads as 12 and "ab" reads as 0. " -3" keeps its
    // sign. QJ71E71 has both Port=6000 and PortNo=9, and the expected Port is 6000.
    const std::string ini = Write("DEV.INI",
                                  "[Config]\r\nLinkType=QJ71E71\r\n"
                                  "[QJ71E71]\r\nIP=192.0.2.7\r\nCPUType=34\r\nNetworkNo=2\r\nStationNo=12ab\r\n"
                                  "SourceNetworkNo=3\r\nSourceStationNo=4\r\nPort=6000\r\nPortNo=9\r\n"
                                  "[AJ71E71]\r\nIP=192.0.2.8\r\nCPUType=ab\r\nNetworkNo=5\r\nStationNo= -3\r\n"
                                  "[MNETH]\r\nIP=192.0.2.9\r\nCPUType=1\r\nPortNo=2\r\nNetworkNo=3\r\nStationNo=4\r\n"
                                  "[MNETG]\r\nStationNo=5\r\nThroughNetworkType=1\r\nActThroughNetworkType=1\r\n"
                                  "[EasyIF]\r\nLogicalStationNumber=3\r\n");
    // This file is never written, so Setup meets a file that does not exist.
    const std::string none = dir.Str() + "/missing.ini";
    const struct {
        const char* what;
        Properties (*setup)(const std::string&, const std::string&);
        std::string ini;
        const char* section;
        Properties expected;  // the properties named; the others are not checked
    } cases[] = {
        {"every key of the QJ71E71 row; StationNo by its leading digits; the hand-set Port",
         &SetupOf<JexMxActQJ71E71TCP>, ini, "QJ71E71",
         {{"Host", "192.0.2.7"}, {"CpuType", "34"}, {"Network", "2"}, {"Station", "12"},
          {"SourceNetwork", "3"}, {"SourceStation", "4"}, {"Port", "6000"}}},
        {"AJ71E71: no digits read 0, a sign is kept, NetworkNo is no key of its row, no Port keeps the control's",
         &SetupOf<JexMxActAJ71E71TCP>, ini, "aj71e71",
         {{"Host", "192.0.2.8"}, {"CpuType", "0"}, {"Station", "-3"}, {"Network", "77"}, {"SourceNetwork", "77"},
          {"Port", "77"}}},
        {"AJ71QE71 without its section: every integer 0, the address empty", &SetupOf<JexMxActAJ71QE71TCP>, ini,
         "AJ71QE71", {{"Host", ""}, {"CpuType", "0"}, {"Network", "0"}, {"Station", "0"}, {"SourceNetwork", "77"}}},
        {"QJ71E71 without a file", &SetupOf<JexMxActQJ71E71TCP>, none, "QJ71E71",
         {{"Host", ""}, {"CpuType", "0"}, {"Network", "0"}, {"Station", "0"}, {"SourceNetwork", "0"},
          {"SourceStation", "0"}}},
        {"MNETH reads its row; an IP key in its section has no property to go to", &SetupOf<JexMxActMnetHBD>, ini,
         "MNETH", {{"CpuType", "1"}, {"Port", "2"}, {"Network", "3"}, {"Station", "4"}}},
        {"MNETG sets ThroughNetworkType to 0 whatever the file says", &SetupOf<JexMxActMnetGBD>, ini, "MNETG",
         {{"Station", "5"}, {"Through", "0"}, {"CpuType", "0"}}},
        {"CC without its section", &SetupOf<JexMxActCCBD>, ini, "CC",
         {{"CpuType", "0"}, {"Port", "0"}, {"Network", "0"}, {"Station", "0"}}},
        {"EasyIF", &SetupOf<JexMxActEasyIF>, ini, "EASYIF", {{"LogicalStation", "3"}}},
        {"EasyIF without its section", &SetupOf<JexMxActEasyIF>, ini, "NONE", {{"LogicalStation", "0"}}},
    };
    // A case that names a property its adapter does not report makes at() throw, which fails the
    // test instead of passing silently.
    for (const auto& c : cases) {
        const Properties got = c.setup(c.ini, c.section);
        for (const auto& [property, value] : c.expected) EXPECT_EQ(got.at(property), value) << c.what << ": " << property;
    }
}

// The three board adapters give the same result with no settings file at all. Open and a read both
// return kLinkKindUnavailable, while Close still returns 0.
TEST_F(MxAdapters, BoardLinksCannotBeOpenedHere) {
    JexMxActMnetHBD h;
    JexMxActMnetGBD g;
    JexMxActCCBD c;
    int32_t buffer[1] = {};
    // The calls go through the base pointer, so they use the adapters' overrides of the common
    // interface.
    for (JexMxPlcControl* adapter : std::initializer_list<JexMxPlcControl*>{&h, &g, &c}) {
        adapter->Setup(dir.Str() + "/none.ini", "MNETH");
        EXPECT_EQ(adapter->Open(), plc::kLinkKindUnavailable);
        EXPECT_EQ(adapter->ReadDeviceBlock(1, buffer, "D00000000"), plc::kLinkKindUnavailable);
        EXPECT_EQ(adapter->Close(), 0);
    }
}

// A control that records what reaches it, or throws from every call.
struct FakeControl {
    // These static members are shared by every FakeControl and outlive a test, so the test sets
    // throwing before use and clears it at the end.
    static inline bool throwing = false;
    static inline std::string lastDevice;
    static inline int32_t lastCount = 0;
    // Records the text and count that reached the control, so the test can compare them with what
    // the adapter was given.
    int32_t Call(const std::string& device, int32_t count) {
        if (throwing) throw std::runtime_error("control failed");
        lastDevice = device;
        lastCount = count;
        return 0;
    }
    // A conditional with a throw in one branch takes the type of the other branch, int, so both
    // branches fit the return type.
    int32_t Open() { return throwing ? throw std::runtime_error("x") : 0; }
    // 5 is a value no adapter would make up, so the test can see that Close's result is passed
    // back unchanged.
    int32_t Close() { return throwing ? throw std::runtime_error("x") : 5; }
    int32_t ReadDeviceBlock(const std::string& d, int32_t n, int32_t*) { return Call(d, n); }
    int32_t WriteDeviceBlock(const std::string& d, int32_t n, int32_t*) { return Call(d, n); }
    int32_t WriteDeviceRandom(const std::string& d, int32_t n, int32_t*) { return Call(d, n); }
};

// Setup is empty because the fake has no properties to fill.
class FakeAdapter : public JexMxPlcTemplate<FakeControl> {
public:
    void Setup(const std::string&, const std::string&) override {}
};

TEST_F(MxAdapters, TheTemplatePassesTextUpToTheFirstNulAndContainsAThrowingControl) {
    FakeAdapter adapter;
    int32_t buffer[2] = {};
    FakeControl::throwing = false;
    EXPECT_EQ(adapter.Close(), 5);
    // The string holds a NUL in the middle. Only "D00000100\nD00000101" should reach the control,
    // while the count 2 passes through unchanged.
    const std::string list = std::string("D00000100\nD00000101") + '\0' + "D00000102\n";
    EXPECT_EQ(adapter.WriteDeviceRandom(2, buffer, list), 0);
    EXPECT_EQ(FakeControl::lastDevice, "D00000100\nD00000101");
    EXPECT_EQ(FakeControl::lastCount, 2);
    EXPECT_EQ(adapter.ReadDeviceBlock(7, buffer, "D00000100"), 0);
    EXPECT_EQ(FakeControl::lastDevice, "D00000100");

    FakeControl::throwing = true;
    // The template catches the control's exception. Open turns it into -1, and Close turns it into
    // 0.
    EXPECT_EQ(adapter.Open(), -1);
    EXPECT_EQ(adapter.Close(), 0);
    // A transfer that did not happen is a failure, never a success with a stale buffer.
    EXPECT_NE(adapter.ReadDeviceBlock(1, buffer, "D00000100"), 0);
    EXPECT_NE(adapter.WriteDeviceBlock(1, buffer, "D00000100"), 0);
    EXPECT_NE(adapter.WriteDeviceRandom(1, buffer, "D00000100"), 0);
    // Reset so that any later use of FakeControl in the same process does not throw.
    FakeControl::throwing = false;
}

// The simulator program on a free port.
struct Simulator {
    // Port 0 lets the simulator pick a free port, and WaitReadyPort returns the one it reports.
    // process is declared before port, so it is constructed first and the port can be read from
    // it.
    Simulator() : process(testsupport::ToolPath("MxPlcSimulator"), {"--port", "0"}), port(process.WaitReadyPort()) {}
    testsupport::PipedChild process;
    uint16_t port;
};

TEST_F(MxAdapters, EthernetAdaptersReachTheSimulator) {
    Simulator sim;
    // A port of 0 means the simulator never reported one, and the test stops here.
    ASSERT_NE(sim.port, 0);
    const std::string port = std::to_string(sim.port);
    // The NOIP row has a port but no IP, for the check after the loop.
    const std::string ini = Write("DEV.INI", "[QJ71E71]\r\nIP=127.0.0.1\r\nPort=" + port +
                                                 "\r\n[AJ71QE71]\r\nIP=127.0.0.1\r\nPort=" + port +
                                                 "\r\n[AJ71E71]\r\nIP=127.0.0.1\r\nPort=" + port +
                                                 "\r\n[NOIP]\r\nPort=" + port + "\r\n");
    JexMxActQJ71E71TCP q;
    JexMxActAJ71QE71TCP qna;
    JexMxActAJ71E71TCP a;
    // All three adapters use the same simulator registers. The values 10, 20 and 30 differ, so
    // words left by the previous adapter cannot pass the check.
    int value = 10;
    for (auto [adapter, section] : {std::pair<JexMxPlcControl*, const char*>{&q, "QJ71E71"},
                                    {&qna, "AJ71QE71"}, {&a, "AJ71E71"}}) {
        adapter->Setup(ini, section);
        ASSERT_EQ(adapter->Open(), 0) << section;
        // Element i goes to the i-th name; the text after the NUL is not passed on.
        int32_t values[] = {value, value + 1, 99};
        std::string list = std::string("D00000100\nD00000101") + '\0';
        ASSERT_EQ(adapter->WriteDeviceRandom(2, values, list), 0) << section;
        int32_t read[3] = {};
        // Three words from D00000100 cover both written words and the one after them.
        ASSERT_EQ(adapter->ReadDeviceBlock(3, read, "D00000100"), 0) << section;
        EXPECT_EQ(read[0], value);
        EXPECT_EQ(read[1], value + 1);
        EXPECT_EQ(read[2], 0);
        EXPECT_EQ(adapter->Close(), 0);
        value += 10;
    }
    JexMxActQJ71E71TCP noAddress;
    noAddress.Setup(ini, "NOIP");
    // Without an address, Open reports kNotConfigured rather than trying a connection.
    EXPECT_EQ(noAddress.Open(), plc::kNotConfigured);
}

TEST_F(MxAdapters, EasyIFOpensTheStationItsNumberNamesInTheStationTable) {
    Simulator sim;
    ASSERT_NE(sim.port, 0);
    // The table is found beside the settings file whatever the case of its name.
    Write("mxstations.ini", "[3]\r\nLinkType=QJ71E71\r\nIP=127.0.0.1\r\nPort=" + std::to_string(sim.port) +
                                "\r\n[4]\r\nLinkType=MNETH\r\n[6]\r\nLinkType=QJ71E71\r\nIP=127.0.0.1\r\nPort=x\r\n");
    const struct {
        const char* station;
        int32_t open;
    } cases[] = {{"3", 0}, {"4", plc::kLinkKindUnavailable}, {"5", plc::kNotConfigured}, {"6", plc::kNotConfigured}};
    for (const auto& c : cases) {
        // Each case rewrites DEV.INI with its station number before a new adapter reads it.
        const std::string ini = Write("DEV.INI", std::string("[EasyIF]\r\nLogicalStationNumber=") + c.station + "\r\n");
        JexMxActEasyIF easy;
        easy.Setup(ini, "EASYIF");
        EXPECT_EQ(easy.Open(), c.open) << "station " << c.station;
        // Only an opened link is used for transfers.
        if (c.open != 0) continue;
        int32_t values[] = {1234};
        // Writing then reading D00000007 shows that the data goes through the station named in the
        // table.
        ASSERT_EQ(easy.WriteDeviceBlock(1, values, "D00000007"), 0);
        int32_t read[1] = {};
        ASSERT_EQ(easy.ReadDeviceBlock(1, read, "D00000007"), 0);
        EXPECT_EQ(read[0], 1234);
        easy.Close();
    }
}

} // namespace
