/*
 * Checks the MC protocol's 3E and 1E frame builders and parsers, device-name parsing and bit
 * packing, without any network. Requests from BatchRead, BatchWrite and the RandomWrite builders
 * are compared to expected bytes. ParseReply and MeasureReply judge replies; the 1E versions also
 * judge against the command and data size asked. The simulator-side RequestSize, ParseRequest and
 * Reply are checked too, so both ends of the link agree on the frames.
 */
#include "platform/plc/Mc1EFrame.h"
#include "platform/plc/Mc3EFrame.h"
#include "platform/plc/McDeviceName.h"
#include "platform/plc/PlcLinkResult.h"
#include "tests/plc/PlcTestBytes.h"

#include <gtest/gtest.h>

namespace {

using namespace plc;
using plctest::Hex;

// The route for every 3E request that names none of its own; it appears as 00 FF right after the
// 50 00 subheader.
const Mc3EFrame::Route kLocal{0x00, 0xFF};

// Multi-byte fields are little-endian: D100 goes out as 64 00 00 and then code A8, ten points as
// 0A 00. The length 0C 00 counts the twelve bytes that follow it.
TEST(McFrame, RequestsAreTheDocumentedBytes) {
    const McRandomEntry d100{{0xA8, 100}, 3};
    const McRandomEntry d101{{0xA8, 101}, 2};
    const McRandomEntry m5on{{0x90, 5}, 1};
    // Three bit points are packed two to a byte, as 10 10.
    const uint16_t bits[] = {1, 0, 1};
    const uint16_t words[] = {0x1234, 0x0002};
    // Route {0x02, 0x05} lands in bytes 2 and 3. Module 0x03FE appears as FE 03, followed by
    // station 05. In the 1E M5 case, 256 bits wrap the one-byte count to 00.
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        const char* bytes;
    } cases[] = {
        {"3E D100 x 10 words", Mc3EFrame::BatchRead(kLocal, {0xA8, 100}, 10, false),
         "50 00 00 FF FF 03 00 0C 00 10 00 01 04 00 00 64 00 00 A8 0A 00"},
        {"3E M100 x 3 bits", Mc3EFrame::BatchRead(kLocal, {0x90, 100}, 3, true),
         "50 00 00 FF FF 03 00 0C 00 10 00 01 04 01 00 64 00 00 90 03 00"},
        {"3E random D100=3 D101=2", Mc3EFrame::RandomWriteWords(kLocal, std::vector{d100, d101}),
         "50 00 00 FF FF 03 00 14 00 10 00 02 14 00 00 02 00 64 00 00 A8 03 00 65 00 00 A8 02 00"},
        {"3E random bit M5 on", Mc3EFrame::RandomWriteBits(kLocal, std::vector{m5on}),
         "50 00 00 FF FF 03 00 0C 00 10 00 02 14 01 00 01 05 00 00 90 01"},
        {"3E write M0 bits 1 0 1", Mc3EFrame::BatchWrite({0x02, 0x05}, {0x90, 0}, bits, true),
         "50 00 02 05 FF 03 00 0E 00 10 00 01 14 01 00 00 00 00 90 03 00 10 10"},
        {"3E D100 x 10 words through module 03FE, station 05",
         Mc3EFrame::BatchRead({0x00, 0xFF, 0x03FE, 0x05}, {0xA8, 100}, 10, false),
         "50 00 00 FF FE 03 05 0C 00 10 00 01 04 00 00 64 00 00 A8 0A 00"},
        {"3E write D0 words", Mc3EFrame::BatchWrite(kLocal, {0xA8, 0}, words, false),
         "50 00 00 FF FF 03 00 10 00 10 00 01 14 00 00 00 00 00 A8 02 00 34 12 02 00"},
        {"1E Y40 x 2 words", Mc1EFrame::BatchRead(0xFF, {0x5920, 0x40}, 2, false),
         "01 FF 10 00 40 00 00 00 20 59 02 00"},
        {"1E M5 x 256 bits", Mc1EFrame::BatchRead(0xFF, {0x4D20, 5}, 256, true),
         "00 FF 10 00 05 00 00 00 20 4D 00 00"},
        {"1E write D100 words", Mc1EFrame::BatchWrite(0xFF, {0x4420, 100}, words, false),
         "03 FF 10 00 64 00 00 00 20 44 02 00 34 12 02 00"},
        {"1E random D100=3", Mc1EFrame::RandomWriteWords(0xFF, std::vector{McRandomEntry{{0x4420, 100}, 3}}),
         "05 FF 10 00 01 00 64 00 00 00 20 44 03 00"},
        {"1E random bit M5 on", Mc1EFrame::RandomWriteBits(0xFF, std::vector{McRandomEntry{{0x4D20, 5}, 1}}),
         "04 FF 10 00 01 00 05 00 00 00 20 4D 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.frame, Hex(c.bytes)) << c.what;
}

TEST(McFrame, DeviceNamesReadTheirAreaInItsBase) {
    const struct {
        const char* text;
        const char* area;
        uint64_t number;
        bool isBit;
    } good[] = {
        {"D00000100", "D", 100, false}, {"X0000001F", "X", 31, true},
        {"WR0000001a", "WR", 26, false}, {"WW10", "WW", 16, false}, {"ZR123", "ZR", 123, false},
        {"CN5", "CN", 5, false},        {"CC5", "CC", 5, true},      {"B00000ABC", "B", 0xABC, true},
        {"M100", "M", 100, true},
    };
    // X, B, WR and WW numbers are hex, and a lower-case hex digit is accepted; D, M, ZR and CN are
    // decimal.
    for (const auto& c : good) {
        const auto name = McDeviceName::Parse(c.text);
        ASSERT_TRUE(name) << c.text;
        EXPECT_EQ(name->area, c.area) << c.text;
        EXPECT_EQ(name->number, c.number) << c.text;
        EXPECT_EQ(name->isBit, c.isBit) << c.text;
    }
    // Areas are upper case, as the device writes them.
    for (const char* bad : {"", "D", "d100", "x1f", "D12A", "Q100", "D-1", "D+1", "DX10", "M1 ", "D99999999999999999999999"})
        EXPECT_FALSE(McDeviceName::Parse(bad)) << bad;
}

TEST(McFrame, AreasWithoutACodeInTheFrameAreRefused) {
    for (const char* area : {"A", "V", "WW", "WR"}) {
        // DeviceCode returns an empty optional for these areas in either frame.
        EXPECT_FALSE(Mc3EFrame::DeviceCode(area)) << area;
        EXPECT_FALSE(Mc1EFrame::DeviceCode(area)) << area;
    }
    for (const char* area : {"L", "Z", "ZR"}) EXPECT_FALSE(Mc1EFrame::DeviceCode(area)) << area;
    EXPECT_EQ(Mc3EFrame::DeviceCode("D"), 0xA8);
    EXPECT_EQ(Mc3EFrame::DeviceCode("X"), 0x9C);
    EXPECT_EQ(Mc3EFrame::DeviceCode("W"), 0xB4);
    // 1E codes take two bytes, so D (0x4420) appears in requests as 20 44.
    EXPECT_EQ(Mc1EFrame::DeviceCode("D"), 0x4420);
    EXPECT_EQ(Mc1EFrame::DeviceCode("CN"), 0x434E);
    // AreaOf maps a code back to its area.
    EXPECT_EQ(Mc3EFrame::AreaOf(0xA8), "D");
    EXPECT_EQ(Mc1EFrame::AreaOf(0x4420), "D");
}

TEST(McFrame, A3EReplyCountsOnlyWithItsSubheaderLengthAndExactlyTheDataAsked) {
    const struct {
        const char* what;
        const char* bytes;
        size_t dataBytes;
        int result;
    } cases[] = {
        {"two words", "D0 00 00 FF FF 03 00 06 00 00 00 34 12 02 00", 4, kOk},
        {"a write", "D0 00 00 FF FF 03 00 02 00 00 00", 0, kOk},
        {"end code C056 with its error information",
         "D0 00 00 FF FF 03 00 0B 00 56 C0 00 FF FF 03 00 01 04 00 00", 4, 0xC056},
        {"end code without error information", "D0 00 00 FF FF 03 00 02 00 51 C0", 4, 0xC051},
        {"one word short", "D0 00 00 FF FF 03 00 04 00 00 00 34 12", 4, kBadReply},
        {"one word more", "D0 00 00 FF FF 03 00 08 00 00 00 34 12 02 00 00 00", 4, kBadReply},
        {"length says more than the bytes", "D0 00 00 FF FF 03 00 08 00 00 00 34 12 02 00", 4, kBadReply},
        {"length says less than the bytes", "D0 00 00 FF FF 03 00 04 00 00 00 34 12 02 00", 4, kBadReply},
        {"wrong subheader", "D4 00 00 FF FF 03 00 06 00 00 00 34 12 02 00", 4, kBadReply},
        {"a request echoed", "50 00 00 FF FF 03 00 06 00 00 00 34 12 02 00", 4, kBadReply},
        {"no end code", "D0 00 00 FF FF 03 00 00 00", 0, kBadReply},
        {"header only", "D0 00 00 FF", 0, kBadReply},
    };
    // The length field at bytes 7-8 counts the end code plus data: 06 = 2 + 4. A non-zero end code
    // is returned as is, and its reply may carry error information instead of the data asked.
    for (const auto& c : cases) {
        std::span<const uint8_t> data;
        const std::vector<uint8_t> reply = Hex(c.bytes);
        EXPECT_EQ(Mc3EFrame::ParseReply(reply, c.dataBytes, &data), c.result) << c.what;
        if (c.result == kOk) {
            EXPECT_EQ(data.size(), c.dataBytes) << c.what;
        }
    }
    // The data pointer may be null; the result is still 0xC056.
    EXPECT_EQ(Mc3EFrame::ParseReply(Hex(cases[2].bytes), 4, nullptr), 49238);
}

TEST(McFrame, A3EReplyIsMeasuredFromItsHeader) {
    using State = PlcTcpLink::ReplyExtent::State;
    // Nine bytes, up to the length field, are needed before the size is known; 8 bytes still need
    // more.
    EXPECT_EQ(Mc3EFrame::MeasureReply({}).state, State::kNeedMore);
    EXPECT_EQ(Mc3EFrame::MeasureReply(Hex("D0 00 00 FF FF 03 00 06")).state, State::kNeedMore);
    // A wrong first or second byte is reported as bad at once.
    EXPECT_EQ(Mc3EFrame::MeasureReply(Hex("D1")).state, State::kBad);
    EXPECT_EQ(Mc3EFrame::MeasureReply(Hex("D0 01")).state, State::kBad);
    const auto extent = Mc3EFrame::MeasureReply(Hex("D0 00 00 FF FF 03 00 06 00"));
    EXPECT_EQ(extent.state, State::kComplete);
    // 15 = 9 header bytes + 6 counted by the length.
    EXPECT_EQ(extent.size, 15u);
}

TEST(McFrame, A1EReplyIsJudgedAgainstItsRequest) {
    const struct {
        const char* what;
        const char* bytes;
        uint8_t command;
        size_t dataBytes;
        int result;
    } cases[] = {
        {"two words", "81 00 34 12 02 00", 0x01, 4, kOk},
        {"three bits", "80 00 10 10", 0x00, 2, kOk},
        {"a write", "83 00", 0x03, 0, kOk},
        {"device error", "81 56", 0x01, 4, 0x56},
        {"extended end code", "81 5B 10", 0x01, 4, 0x5B10},
        {"extended end code without its byte", "81 5B", 0x01, 4, kBadReply},
        {"answer to another command", "80 00 34 12 02 00", 0x01, 4, kBadReply},
        {"short", "81 00 34 12", 0x01, 4, kBadReply},
        {"long", "81 00 34 12 02 00 00", 0x01, 4, kBadReply},
        {"error code with data", "81 56 00", 0x01, 4, kBadReply},
        {"one byte", "81", 0x01, 4, kBadReply},
    };
    // A 1E reply starts with the command with 0x80 set. End code 5B takes one more byte, giving
    // 0x5B10. A reply with a non-zero end code carries no data.
    for (const auto& c : cases) {
        std::span<const uint8_t> data;
        const std::vector<uint8_t> reply = Hex(c.bytes);
        EXPECT_EQ(Mc1EFrame::ParseReply(reply, c.command, c.dataBytes, &data), c.result) << c.what;
    }
    using State = PlcTcpLink::ReplyExtent::State;
    EXPECT_EQ(Mc1EFrame::MeasureReply(Hex("81"), 0x01, 4).state, State::kNeedMore);
    EXPECT_EQ(Mc1EFrame::MeasureReply(Hex("80"), 0x01, 4).state, State::kBad);
    // 2 header bytes + 4 data bytes = 6. An error reply is 2 bytes, or 3 bytes after 5B.
    EXPECT_EQ(Mc1EFrame::MeasureReply(Hex("81 00"), 0x01, 4).size, 6u);
    EXPECT_EQ(Mc1EFrame::MeasureReply(Hex("81 56"), 0x01, 4).size, 2u);
    EXPECT_EQ(Mc1EFrame::MeasureReply(Hex("81 5B"), 0x01, 4).size, 3u);
}

TEST(McFrame, BitPointsGoTwoToAByteFirstInTheHighNibble) {
    std::vector<uint8_t> packed;
    const uint16_t points[] = {1, 0, 0, 1, 1};
    // {1,0,0,1,1} packs to 10 01 10: the first point goes in the high nibble, and an odd count
    // leaves the last low nibble 0.
    McPackBits(points, packed);
    EXPECT_EQ(packed, Hex("10 01 10"));
    uint16_t back[5] = {9, 9, 9, 9, 9};
    McUnpackBits(packed, 5, back);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 5), std::vector<uint16_t>(points, points + 5));
}

TEST(McFrame, SimulatorSideFramesRequestsAndBuildsReplies) {
    const std::vector<uint8_t> read = Hex("50 00 00 FF FF 03 00 0C 00 10 00 01 04 00 00 64 00 00 A8 0A 00");
    // Returns 0 while the header is incomplete, the full size once the length is known, and -1 for
    // a reply subheader.
    EXPECT_EQ(Mc3EFrame::RequestSize(std::span(read).first(5)), 0);
    EXPECT_EQ(Mc3EFrame::RequestSize(read), static_cast<long>(read.size()));
    EXPECT_EQ(Mc3EFrame::RequestSize(Hex("D0 00")), -1);
    const Mc3EFrame::Request request = Mc3EFrame::ParseRequest(read);
    EXPECT_EQ(request.command, 0x0401);
    EXPECT_EQ(request.subcommand, 0x0000);
    // The body after the command and subcommand holds the device number (3 bytes), code (1) and
    // count (2): 6 bytes.
    EXPECT_EQ(request.body.size(), 6u);
    // An error reply echoes nine bytes of error information: the route, then the request's command
    // and subcommand.
    EXPECT_EQ(Mc3EFrame::Reply(request, 0xC056, {}),
              Hex("D0 00 00 FF FF 03 00 0B 00 56 C0 00 FF FF 03 00 01 04 00 00"));

    // A 12-byte header plus 2 words = 16, known from the count before the data arrives.
    EXPECT_EQ(Mc1EFrame::RequestSize(Hex("03 FF 10 00 64 00 00 00 20 44 02 00 34")), 16);
    // A random write is 6 bytes plus 8 per entry, so two entries make 22.
    EXPECT_EQ(Mc1EFrame::RequestSize(Hex("05 FF 10 00 02 00")), 22);
    EXPECT_EQ(Mc1EFrame::RequestSize(Hex("06")), -1);
    const Mc1EFrame::Request request1E = Mc1EFrame::ParseRequest(Hex("01 FF 10 00 40 00 00 00 20 59 02 00"));
    // A code wider than one byte goes out as 5B followed by its low byte; 0x58 fits in the
    // end-code byte itself.
    EXPECT_EQ(Mc1EFrame::Reply(request1E, 0xC056, {}), Hex("81 5B 56"));
    EXPECT_EQ(Mc1EFrame::Reply(request1E, 0x58, {}), Hex("81 58"));
}

} // namespace
