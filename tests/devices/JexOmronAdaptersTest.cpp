/*
 * Tests the Omron PLC adapters of the C, CS1 and CV families against FINS simulators run as child
 * processes. The fixture starts at most one simulator per link type on demand and writes a
 * settings file whose sections point at those simulators. It then sets up and opens an adapter and
 * drives reads and writes through it. The requests each simulator logged are parsed into command,
 * area, word and count and compared with expectations. A one-word read of DM0 serves as an end
 * marker between steps. Setup and status text arrives through a log viewer receiver whose address
 * is made unique per test.
 */
#include "devices/JexOmronC.h"
#include "devices/JexOmronCS1.h"
#include "devices/JexOmronCV.h"
#include "devices/JexOmronDeviceText.h"

#include "platform/LogViewerChannel.h"
#include "platform/plc/PlcLinkResult.h"
#include "tests/support/FinsSimulatorChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::FinsSimulatorChild;

// Any link type other than "C" or "CS1" yields a CV adapter.
std::unique_ptr<JexOmronPlcControl> MakeAdapter(const std::string& linkType) {
    if (linkType == "C") return std::make_unique<JexOmronC>();
    if (linkType == "CS1") return std::make_unique<JexOmronCS1>();
    return std::make_unique<JexOmronCV>();
}

// One memory-area request as the simulator logged it.
struct Request {
    // command is the FINS command code: 0x0101 for a memory-area read and 0x0102 for a write, as
    // the cases below use them.
    uint16_t command = 0;
    uint8_t area = 0;
    int word = 0;
    int count = 0;
    // Defaulted equality lets whole vectors of requests be compared member by member in EXPECT_EQ.
    bool operator==(const Request&) const = default;
};

// Lets gtest print mismatched requests. Command and area are shown in hex, then std::dec switches
// back so word and count print in decimal.
std::ostream& operator<<(std::ostream& out, const Request& r) {
    return out << std::hex << "{" << r.command << " area " << int(r.area) << std::dec << " word " << r.word
               << " count " << r.count << "}";
}

// Reads big-endian fields at fixed offsets after the 10-byte FINS header: command at 10–11, area
// at 12, word at 13–14 and count at 16–17. Byte 15 is skipped. For example, a 500-word read from
// DM1000 parses as {0x0101, 0x82, 1000, 500}. A frame shorter than 18 bytes gives an all-zero
// Request.
Request ParseRequest(const Bytes& frame) {
    if (frame.size() < 18) return {};
    return {static_cast<uint16_t>(frame[10] << 8 | frame[11]), frame[12], frame[13] << 8 | frame[14],
            frame[16] << 8 | frame[17]};
}

// A simulator of each family (logging its requests), a settings file with a section per link
// type that points at it, and the log viewer of this test.
class OmronAdapters : public ::testing::Test {
protected:
    // The suffix must be set before the receiver is built, so the receiver listens on this test's
    // own address.
    void SetUp() override {
        platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".omron"));
        viewer_ = std::make_unique<platform::LogViewerReceiver>(platform::LogViewerAddress());
    }
    // Clears the suffix set in SetUp.
    void TearDown() override { platform::SetLogViewerAddressSuffix(""); }

    // Extra arguments take effect only when the simulator for that link type is first created.
    // Later calls reuse the running child and ignore them. That is why Opened can call this twice
    // and tests can set options only on first use.
    FinsSimulatorChild& Simulator(const std::string& linkType, std::vector<std::string> extra = {}) {
        auto& simulator = simulators_[linkType];
        if (!simulator) {
            extra.insert(extra.end(), {"--log", "--family", linkType});
            simulator = std::make_unique<FinsSimulatorChild>(extra);
        }
        return *simulator;
    }

    // The settings file with the given lines in the section of each link type started so far.
    std::string WriteSettings(const std::vector<std::string>& sectionLines = {}) {
        std::vector<std::string> lines;
        // Sections follow the map's key order (C, CS1, CV) and exist only for link types whose
        // simulator has been started. A section's own lines come before IP and Port, so a Port
        // given in sectionLines takes precedence.
        for (auto& [linkType, simulator] : simulators_) {
            lines.push_back("[" + linkType + "]");
            lines.insert(lines.end(), sectionLines.begin(), sectionLines.end());  // the first key wins
            lines.push_back("IP=127.0.0.1");
            lines.push_back("Port=" + std::to_string(simulator->UdpPort()));
        }
        // The same PLC1.ini is rewritten on each call, so each Setup reads whatever the latest
        // call wrote.
        const std::string path = (dir_.Path() / "PLC1.ini").string();
        testsupport::WriteBytes(path, testsupport::CrLf(lines));
        return path;
    }

    // Setup, Open, then draining the setup log record and the controller-status request must
    // happen in this order. Later Sent and LogText calls then see only what the test itself
    // causes.
    std::unique_ptr<JexOmronPlcControl> Opened(const std::string& linkType, std::vector<std::string> extra = {}) {
        EXPECT_TRUE(Simulator(linkType, std::move(extra)).Ready());
        auto adapter = MakeAdapter(linkType);
        adapter->Setup(WriteSettings(), linkType);
        EXPECT_EQ(adapter->Open(), 0);
        LogText();  // the setup line
        Simulator(linkType).NextRequest();  // the controller status
        return adapter;
    }

    // The memory-area requests the adapter has sent since the last call: a read of DM0 marks
    // the end of them.
    std::vector<Request> Sent(const std::string& linkType, JexOmronPlcControl& adapter) {
        // The marker is a one-word FINS read of DM0, area 0x82 word 0. The loop also ends when
        // NextRequest yields nothing.
        const Request marker{0x0101, 0x82, 0, 1};
        int32_t word = 0;
        EXPECT_EQ(adapter.ReadArea(1, &word, "DM00000000"), 0);
        std::vector<Request> requests;
        while (std::optional<Bytes> frame = Simulator(linkType).NextRequest()) {
            const Request request = ParseRequest(*frame);
            if (request == marker) break;
            requests.push_back(request);
        }
        return requests;
    }

    // A record shorter than 132 bytes, or none at all, gives nullopt. The record must carry the
    // name "IOServerLog" in the up-to-30 bytes at offset 100 and the value 3 at byte 130. The text
    // starts at byte 131.
    std::optional<std::string> LogText() {
        std::vector<unsigned char> record;
        if (!viewer_->Receive(record, 5000) || record.size() < 132) return std::nullopt;
        const char* bytes = reinterpret_cast<const char*>(record.data());
        EXPECT_EQ(std::string(bytes + 100, strnlen(bytes + 100, 30)), "IOServerLog");
        EXPECT_EQ(record[130], 3);
        return std::string(bytes + 131);
    }

    // Holds PLC1.ini for the life of the test.
    testsupport::TempDir dir_;
    // An ordered map, so settings sections come out in a stable order.
    std::map<std::string, std::unique_ptr<FinsSimulatorChild>> simulators_;
    std::unique_ptr<platform::LogViewerReceiver> viewer_;
};

// NodeID " 10abc" is logged as "10abc", but only its leading digits form the address. The device
// name reads NetID.NodeID.UnitID, here "0.10.0".
TEST_F(OmronAdapters, OpenSetsTheAddressAndLogsTheRunStatus) {
    ASSERT_TRUE(Simulator("CS1", {"--run-status", "5"}).Ready());
    JexOmronCS1 adapter;
    adapter.Setup(WriteSettings({"NetID=0", "NodeID= 10abc", "UnitID=0"}), "CS1");
    EXPECT_EQ(adapter.Open(), 0);  // a run status of 5 is an open link
    EXPECT_EQ(adapter.Control().get_DeviceName(), "0.10.0");
    EXPECT_EQ(LogText(), "OMRON setup finished. NetID=0; NodeID=10abc; UnitID=0\nStatus: 5");
    EXPECT_EQ(adapter.Close(), 0);
    EXPECT_FALSE(adapter.Control().get_Active());

    // Without its section the adapter takes the defaults; without an address the control
    // cannot open and its run status, -2, is the result.
    JexOmronCV bare;
    // Only a CS1 section exists at this point, so the CV adapter falls back to NodeID 1.
    bare.Setup(WriteSettings(), "CV");
    EXPECT_EQ(bare.Open(), plc::kNotConfigured);
    EXPECT_EQ(bare.Control().get_DeviceName(), "0.1.0");
    EXPECT_EQ(LogText(), "OMRON setup finished. NetID=0; NodeID=1; UnitID=0\nStatus: -2");

    JexOmronCS1 serial;
    // A serial protocol name makes Open report kLinkKindUnavailable rather than try UDP.
    serial.Setup(WriteSettings({"Protocol=Host Link"}), "CS1");
    EXPECT_EQ(serial.Open(), plc::kLinkKindUnavailable);
    LogText();

    JexOmronCS1 tcp;
    // The TCP Port line comes before the UDP Port that WriteSettings appends. As the earlier line,
    // it is the one used.
    const std::string path = WriteSettings({"Protocol=TCP", "Port=" + std::to_string(Simulator("CS1").TcpPort())});
    tcp.Setup(path, "CS1");
    EXPECT_EQ(tcp.Open(), 0);
    LogText();
    int32_t word = -1;
    // word starts at -1, so reading 0 shows the read really filled the buffer over TCP.
    EXPECT_EQ(tcp.ReadArea(1, &word, "DM00000000"), 0);
    EXPECT_EQ(word, 0);
}

// A number past 16 bits is no address, not the one its low bits name: the link stays shut.
TEST_F(OmronAdapters, AnAddressNumberPastSixteenBitsIsRefusedNotWrapped) {
    ASSERT_TRUE(Simulator("CS1").Ready());
    // If truncated to 16 bits, these values would turn into valid addresses: 65537 to 1, 65536 to
    // 0. Each is expected to leave the link unconfigured instead.
    for (const char* line : {"NodeID=65537", "NodeID=-65535", "NetID=65536", "UnitID=65536"}) {
        SCOPED_TRACE(line);
        JexOmronCS1 adapter;
        adapter.Setup(WriteSettings({line}), "CS1");
        EXPECT_EQ(adapter.Open(), plc::kNotConfigured);
        LogText();
    }
}

// Every area of every family reaches the PLC as its FINS area and word, or (where the family
// has no such area) is refused unsent.
TEST_F(OmronAdapters, EveryAreaReachesThePlcAsItsAreaAndWord) {
    // Each family code packs the FINS area in the high byte and the area's first word in the low
    // 16 bits, with 0 meaning no such area. For example, C's HR 0x800428 is area 0x80, word 0x428
    // = 1064, and word 5 of HR goes out as 1069.
    struct Row {
        std::string area;
        int32_t c, cs1, cv;
    };
    std::vector<Row> rows = {
        {"CIO", 0x800000, 0xB00000, 0x800000}, {"WR", 0, 0xB10000, 0},  // C and CV: no work area
        {"DM", 0x820000, 0x820000, 0x820000},  {"AR", 0x80048C, 0xB30000, 0},
        {"A", 0, 0, 0x800B00},                 {"CNT", 0, 0x898000, 0x810800},
        {"G", 0, 0, 0x800A00},                 {"HR", 0x800428, 0xB20000, 0},
        {"LR", 0x8003E8, 0, 0},                {"TIM", 0, 0x890000, 0x810000},
        {"TIMCNT", 0x810000, 0, 0},
    };
    // Banks 0–7 are E0DM to E7DM: area 0x90 plus the bank on C and CV, and 0xA0 plus the bank on
    // CS1.
    for (int bank = 0; bank < 8; ++bank)
        rows.push_back({"E" + std::to_string(bank) + "DM", 0x900000 + bank * 0x10000, 0xA00000 + bank * 0x10000,
                        0x900000 + bank * 0x10000});
    // Banks 10–15 are named by letters, from EADM = 0xAA to EFDM = 0xAF, with one code for all
    // families.
    for (int bank = 10; bank < 16; ++bank) {
        const int32_t code = 0xA00000 + bank * 0x10000;
        rows.push_back({std::string("E") + char('A' + bank - 10) + "DM", code, code, code});
    }
    std::map<std::string, std::unique_ptr<JexOmronPlcControl>> adapters;
    for (const char* linkType : {"C", "CS1", "CV"}) adapters[linkType] = Opened(linkType);

    for (const Row& row : rows) {
        for (const auto& [linkType, code] : {std::pair<std::string, int32_t>{"C", row.c}, {"CS1", row.cs1},
                                            {"CV", row.cv}}) {
            SCOPED_TRACE(linkType + " " + row.area);
            const std::string device = row.area + "00000005";
            int32_t value = 7;
            // Each row writes 7 to word 5 and reads it back, so Sent should see exactly a write
            // then a read.
            const int32_t written = adapters[linkType]->WriteArea(1, &value, device);
            const int32_t read = adapters[linkType]->ReadArea(1, &value, device);
            const std::vector<Request> requests = Sent(linkType, *adapters[linkType]);
            if (code == 0) {
                EXPECT_EQ(written, plc::kDeviceUnavailable);
                EXPECT_EQ(read, plc::kDeviceUnavailable);
                EXPECT_TRUE(requests.empty());
                continue;
            }
            const auto area = static_cast<uint8_t>(code >> 16);
            const int word = (code & 0xFFFF) + 5;
            EXPECT_EQ(requests, (std::vector<Request>{{0x0102, area, word, 1}, {0x0101, area, word, 1}}));
            // Banks 10-15 lie outside the C and CV families' memory: the PLC refuses them.
            const bool known = !(linkType != "CS1" && area >= 0xAA);
            EXPECT_EQ(written, known ? 0 : 0x1101);
        }
    }
}

// The edge cases of reads and writes by device text; rows marked "mended" differ from the
// letter of the original adapters, which reported success where nothing was done.
TEST_F(OmronAdapters, EdgeCasesOfReadAndWriteArea) {
    enum class Op { kRead, kWrite };
    // kUnchanged checks only the first entry. kZeroed checks that the first count entries are 0
    // and the next one is untouched.
    enum class Buffer { kUnchanged, kZeroed, kAny };
    struct Case {
        const char* name;
        const char* linkType;
        Op op;
        std::string device;
        int32_t count;
        int32_t result;
        std::vector<Request> requests;
        Buffer buffer = Buffer::kAny;
    };
    const uint16_t kRead = 0x0101, kWrite = 0x0102;
    // Transfers are cut into pieces of at most 500 words. For 1200 words from DM1000, that gives
    // 1000 (500), 1500 (500) and 2000 (200). CV's A area adds 0x0B00 to the word, so A10 goes out
    // as word 0x0B0A. "DM0x10" is parsed as word 16.
    const std::vector<Case> cases = {
        {"three characters read nothing (mended: -1, not 0)", "CS1", Op::kRead, "DM5", 4, -1, {}, Buffer::kUnchanged},
        {"three characters write nothing (mended: -1)", "CS1", Op::kWrite, "DM5", 4, -1, {}},
        {"unknown area reads as zeros", "CS1", Op::kRead, "XY00000010", 4, -1, {}, Buffer::kZeroed},
        {"unknown area writes nothing (mended: -1, not 0)", "CS1", Op::kWrite, "XY00000010", 4, -1, {}},
        {"500 words in one piece", "CS1", Op::kRead, "DM00001000", 500, 0, {{kRead, 0x82, 1000, 500}}},
        {"501 words as 500 and 1", "CS1", Op::kRead, "DM00001000", 501, 0,
         {{kRead, 0x82, 1000, 500}, {kRead, 0x82, 1500, 1}}},
        {"1,200 words as 500, 500 and 200", "CS1", Op::kRead, "DM00001000", 1200, 0,
         {{kRead, 0x82, 1000, 500}, {kRead, 0x82, 1500, 500}, {kRead, 0x82, 2000, 200}}},
        {"1,200 words written as 500, 500 and 200", "CS1", Op::kWrite, "DM00001000", 1200, 0,
         {{kWrite, 0x82, 1000, 500}, {kWrite, 0x82, 1500, 500}, {kWrite, 0x82, 2000, 200}}},
        {"TIMCNT before TIM", "C", Op::kRead, "TIMCNT10", 1, 0, {{kRead, 0x81, 10, 1}}},
        {"TIM on CS1", "CS1", Op::kRead, "TIM10", 1, 0, {{kRead, 0x89, 10, 1}}},
        {"TIM on C has no code: refused unsent", "C", Op::kRead, "TIM10", 1, plc::kDeviceUnavailable, {}},
        {"AR before A", "CS1", Op::kRead, "AR00000010", 1, 0, {{kRead, 0xB3, 10, 1}}},
        {"A followed by a digit", "CV", Op::kRead, "A00000010", 1, 0, {{kRead, 0x80, 0x0B0A, 1}}},
        {"bank 8 is no bank", "CS1", Op::kRead, "E8DM00000010", 1, -1, {}, Buffer::kZeroed},
        {"bank 9 is no bank", "CS1", Op::kRead, "E9DM00000010", 1, -1, {}, Buffer::kZeroed},
        {"bank letter A is bank 10", "CS1", Op::kRead, "EADM00000010", 1, 0, {{kRead, 0xAA, 10, 1}}},
        {"lower case is no area", "CS1", Op::kRead, "dm00000010", 1, -1, {}, Buffer::kZeroed},
        {"hexadecimal word number", "CS1", Op::kRead, "DM0x10", 1, 0, {{kRead, 0x82, 16, 1}}},
        {"WR on C is refused unsent (mended: the DM code)", "C", Op::kWrite, "WR00000010", 1,
         plc::kDeviceUnavailable, {}},
        {"WR on CV is refused unsent (mended: the DM code)", "CV", Op::kRead, "WR00000010", 1,
         plc::kDeviceUnavailable, {}, Buffer::kUnchanged},
        {"a count of 0 does nothing", "CS1", Op::kWrite, "DM00000010", 0, 0, {}},
        {"a word past the area is refused unsent", "CS1", Op::kRead, "DM2147483647", 1200,
         plc::kDeviceUnavailable, {}, Buffer::kUnchanged},
        {"a negative word is refused unsent", "CS1", Op::kWrite, "DM-1", 2, plc::kDeviceUnavailable, {}},
    };
    std::map<std::string, std::unique_ptr<JexOmronPlcControl>> adapters;
    for (const char* linkType : {"C", "CS1", "CV"}) adapters[linkType] = Opened(linkType);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1300 entries exceed the largest count of 1200, so the kZeroed check of buffer[count]
        // stays in range. 0x5A5A marks untouched entries.
        std::vector<int32_t> buffer(1300, 0x5A5A);
        JexOmronPlcControl& adapter = *adapters[c.linkType];
        const int32_t result = c.op == Op::kRead ? adapter.ReadArea(c.count, buffer.data(), c.device)
                                                 : adapter.WriteArea(c.count, buffer.data(), c.device);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Sent(c.linkType, adapter), c.requests);
        if (c.buffer == Buffer::kUnchanged) {
            EXPECT_EQ(buffer[0], 0x5A5A);
        }
        if (c.buffer == Buffer::kZeroed) {
            for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(buffer[i], 0) << i;
            EXPECT_EQ(buffer[c.count], 0x5A5A);
        }
    }
}

TEST_F(OmronAdapters, WordsGoAsTheirLastFourHexDigitsAndComeBackInOrder) {
    auto adapter = Opened("CS1");
    std::vector<int32_t> words(1200);
    // i*37 peaks at 1199*37 = 44363, which fits in 16 bits. Only the two words overridden below
    // change on the way through.
    for (int32_t i = 0; i < 1200; ++i) words[i] = i * 37;
    words[3] = 70000;  // hexadecimal 11170: written as 1170
    words[4] = -1;     // FFFF
    ASSERT_EQ(adapter->WriteArea(1200, words.data(), "E3DM00000100"), 0);
    std::vector<int32_t> back(1200, -7);
    ASSERT_EQ(adapter->ReadArea(1200, back.data(), "E3DM00000100"), 0);
    words[3] = 0x1170;
    words[4] = 0xFFFF;
    EXPECT_EQ(back, words);
}

TEST_F(OmronAdapters, FailingPiecesEndTheTransferWithTheirCode) {
    // Word 1600 falls in the second piece, words 1500–1999. The simulator answers that piece with
    // end code 0x1103, which is 4355.
    auto adapter = Opened("CS1", {"--end-code", "82:1600-1600=1103"});
    std::vector<int32_t> buffer(1200, 9);
    // Mended: the write stops at its failing second piece and returns that piece's code.
    EXPECT_EQ(adapter->WriteArea(1200, buffer.data(), "DM00001000"), 4355);
    // The third piece is never sent, so two requests are logged.
    EXPECT_EQ(Sent("CS1", *adapter).size(), 2u);
    // Mended: a failing read returns its code, not 0 with the buffer of an earlier read.
    std::fill(buffer.begin(), buffer.end(), 0x5A5A);
    EXPECT_EQ(adapter->ReadArea(1200, buffer.data(), "DM00001000"), 4355);
    EXPECT_EQ(Sent("CS1", *adapter).size(), 2u);
    // The buffer keeps its filler even though the first piece was read successfully.
    EXPECT_EQ(buffer[0], 0x5A5A);
}

TEST_F(OmronAdapters, WriteRandomUsesTheSettersOfItsFamily) {
    std::map<std::string, std::unique_ptr<JexOmronPlcControl>> adapters;
    for (const char* linkType : {"CS1", "CV"}) adapters[linkType] = Opened(linkType);

    // CS1: LR has no setter and is skipped, the rest written (mended: -1, not 0); E3DM goes to
    // bank 163, area A3.
    const JexOmronAreaWords cs1Words = {{"CIO", {{10, 1}}}, {"DM", {{100, 6}, {5, 4}}}, {"E3DM", {{7, 2}}},
                                        {"LR", {{1, 9}}}, {"WR", {{3, 8}}}};
    // An unsupported area makes the whole call return -1 while the other entries are still
    // written. DM goes out in word order, 5 before 100, and one request is sent per word.
    EXPECT_EQ(adapters["CS1"]->WriteRandom(cs1Words), -1);
    EXPECT_EQ(Sent("CS1", *adapters["CS1"]), (std::vector<Request>{{0x0102, 0xB0, 10, 1},
                                                     {0x0102, 0x82, 5, 1},
                                                     {0x0102, 0x82, 100, 1},
                                                     {0x0102, 0xA3, 7, 1},
                                                     {0x0102, 0xB1, 3, 1}}));
    // CV: WR has no setter; E8DM is no bank.
    EXPECT_EQ(adapters["CV"]->WriteRandom({{"E8DM", {{1, 1}}}, {"G", {{2, 2}}}, {"WR", {{3, 3}}}}), -1);
    // G word 2 becomes 0x0A00 + 2 = 0x0A02. E8DM and WR produce no request.
    EXPECT_EQ(Sent("CV", *adapters["CV"]), (std::vector<Request>{{0x0102, 0x80, 0x0A02, 1}}));
    // With every entry valid, the result is 0. A word 2 goes out as 0x0B02 and E0DM goes to area
    // 0x90.
    EXPECT_EQ(adapters["CV"]->WriteRandom({{"A", {{2, 2}}}, {"E0DM", {{3, 3}}}}), 0);
    EXPECT_EQ(Sent("CV", *adapters["CV"]), (std::vector<Request>{{0x0102, 0x80, 0x0B02, 1}, {0x0102, 0x90, 3, 1}}));
}

TEST_F(OmronAdapters, WriteRandomStopsAtTheFirstFailingEntry) {
    // The end code set for DM20 stops the call there. DM30 and HR1 are never sent.
    auto adapter = Opened("C", {"--end-code", "82:20-20=1103"});
    EXPECT_EQ(adapter->WriteRandom({{"DM", {{10, 1}, {20, 2}, {30, 3}}}, {"HR", {{1, 1}}}}), 4355);
    EXPECT_EQ(Sent("C", *adapter), (std::vector<Request>{{0x0102, 0x82, 10, 1}, {0x0102, 0x82, 20, 1}}));
}

// Each word is four hex characters, and lower-case digits are accepted ("00ff" gives 255).
TEST(OmronDeviceText, HexGroupsDecodeAsTheControlsWriteThem) {
    int32_t words[3] = {-1, -1, -1};
    ASSERT_TRUE(DecodeOmronWords("00ffG0011234", 3, words));
    EXPECT_EQ(words[0], 255);
    EXPECT_EQ(words[1], 0);  // a group holding G
    EXPECT_EQ(words[2], 0x1234);
    // Mended: a text short of count x 4 characters is no read.
    words[0] = -1;
    // Two words need 8 characters but 6 are given. The call returns false and leaves the buffer
    // unchanged.
    EXPECT_FALSE(DecodeOmronWords("00FF12", 2, words));
    EXPECT_EQ(words[0], -1);
}

} // namespace
