// The simulated PLC's answers, in process: what it refuses, with which end code, and that a
// refused request changes nothing.
#include "platform/plc/Mc1EFrame.h"
#include "platform/plc/Mc3EFrame.h"
#include "platform/plc/PlcLinkResult.h"
#include "tests/plc/PlcTestBytes.h"
#include "tools/simulators/McSimulatedPlc.h"

#include <gtest/gtest.h>

namespace {

using namespace plc;
using plctest::Hex;

// A default route, whose fields appear in requests as 00 FF FF 03 00.
const Mc3EFrame::Route kLocal{};
constexpr uint8_t kD = 0xA8, kM = 0x90;
constexpr uint16_t kD1E = 0x4420, kY1E = 0x5920;

class McSimulatedPlcTest : public ::testing::Test {
protected:
    // Faults used by every test: D5000 through D5009 answer C0AA, and D6000 answers 7F. Parse's
    // result is not checked.
    McSimulatedPlcTest() {
        std::vector<std::string> args = {"--end-code", "D:5000-5009=C0AA", "--end-code", "D:6000-6000=7F"};
        std::string error;
        faults.Parse(args, &error);
    }
    // The end code of a 3E request (0 for success).
    int Code3E(McSimulatedPlc& plc, const std::vector<uint8_t>& request) {
        const std::vector<uint8_t> reply = plc.Answer(request);
        std::span<const uint8_t> data;
        // A 3E reply has 11 bytes up to and including its end code, so the rest is data: "D0 00 00
        // FF FF 03 00 04 00 00 00 34 12" leaves 13 - 11 = 2. A reply that fails to parse maps to
        // -1 so it cannot pass for an end code.
        const int result = Mc3EFrame::ParseReply(reply, reply.size() - 11, &data);
        return result == kBadReply ? -1 : result;
    }
    int Code1E(McSimulatedPlc& plc, const std::vector<uint8_t>& request) {
        const std::vector<uint8_t> reply = plc.Answer(request);
        std::span<const uint8_t> data;
        // A 1E reply has only a subheader and an end code before its data, so "81 00 34 12" leaves
        // 2 data bytes; request[0] tells the parser which command's reply to expect.
        return Mc1EFrame::ParseReply(reply, request[0], reply.size() - 2, &data);
    }
    PlcSimulatorFaults faults;
};

// count entries at the consecutive addresses 0, 1, 2 and so on, each with the value 1.
std::vector<McRandomEntry> Entries(uint8_t code, size_t count) {
    std::vector<McRandomEntry> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back({{code, static_cast<uint32_t>(i)}, 1});
    return entries;
}

TEST_F(McSimulatedPlcTest, RefusesWhatTheModuleWouldWithItsEndCodes) {
    McSimulatedPlc q(McModel::kQJ71E71, faults);
    McSimulatedPlc qna(McModel::kAJ71QE71, faults);
    std::vector<uint8_t> wrongLength = Mc3EFrame::BatchRead(kLocal, {kD, 0}, 1, false);
    wrongLength.push_back(0);
    wrongLength[7] += 1;  // a consistent frame whose read carries a byte too many
    std::vector<uint8_t> unknownCommand = Mc3EFrame::BatchRead(kLocal, {kD, 0}, 1, false);
    // Index 11 is the low byte of the command (01 04 in a batch read), and index 13 below is the
    // low byte of the subcommand.
    unknownCommand[11] = 0x03;
    std::vector<uint8_t> unknownSubcommand = Mc3EFrame::BatchRead(kLocal, {kD, 0}, 1, false);
    unknownSubcommand[13] = 0x02;
    // Each limit is tested at its edge: Q allows 960 words, 7168 bits, 160 random words and 188
    // random bits, and QnA fails just above half of those counts.
    const struct {
        const char* what;
        McSimulatedPlc* plc;
        std::vector<uint8_t> request;
        int code;
    } cases[] = {
        {"960 words (Q)", &q, Mc3EFrame::BatchRead(kLocal, {kD, 0}, 960, false), 0},
        {"961 words (Q)", &q, Mc3EFrame::BatchRead(kLocal, {kD, 0}, 961, false), 0xC051},
        {"481 words (QnA)", &qna, Mc3EFrame::BatchRead(kLocal, {kD, 0}, 481, false), 0xC051},
        {"7168 bits (Q)", &q, Mc3EFrame::BatchRead(kLocal, {kM, 0}, 7168, true), 0},
        {"3585 bits (QnA)", &qna, Mc3EFrame::BatchRead(kLocal, {kM, 0}, 3585, true), 0xC051},
        {"no points", &q, Mc3EFrame::BatchRead(kLocal, {kD, 0}, 0, false), 0xC051},
        {"160 random words (Q)", &q, Mc3EFrame::RandomWriteWords(kLocal, Entries(kD, 160)), 0},
        {"161 random words (Q)", &q, Mc3EFrame::RandomWriteWords(kLocal, Entries(kD, 161)), 0xC051},
        {"81 random words (QnA)", &qna, Mc3EFrame::RandomWriteWords(kLocal, Entries(kD, 81)), 0xC051},
        {"188 random bits (Q)", &q, Mc3EFrame::RandomWriteBits(kLocal, Entries(kM, 188)), 0},
        {"189 random bits (Q)", &q, Mc3EFrame::RandomWriteBits(kLocal, Entries(kM, 189)), 0xC051},
        {"last point", &q, Mc3EFrame::BatchRead(kLocal, {kD, 65535}, 1, false), 0},
        {"past the last point", &q, Mc3EFrame::BatchRead(kLocal, {kD, 65535}, 2, false), 0xC056},
        {"bit device words past the end", &q, Mc3EFrame::BatchRead(kLocal, {kM, 65520}, 2, false), 0xC056},
        {"unknown command", &q, unknownCommand, 0xC059},
        {"unknown subcommand", &q, unknownSubcommand, 0xC059},
        {"unknown device code", &q, Mc3EFrame::BatchRead(kLocal, {0x01, 0}, 1, false), 0xC05B},
        {"bit units of a word device", &q, Mc3EFrame::BatchRead(kLocal, {kD, 0}, 1, true), 0xC05B},
        {"data length off", &q, wrongLength, 0xC061},
        {"header without command", &q, Hex("50 00 00 FF FF 03 00 02 00 10 00"), 0xC061},
        {"test fault", &q, Mc3EFrame::BatchRead(kLocal, {kD, 4990}, 20, false), 0xC0AA},
    };
    // The test-fault read at D4990 for 20 words covers 4990 through 5009 and so meets D5000
    // through D5009. Two words of M at 65520 cover 32 bits, up to 65551, past the end.
    for (const auto& c : cases) EXPECT_EQ(Code3E(*c.plc, c.request), c.code) << c.what;

    const struct {
        const char* what;
        std::vector<uint8_t> request;
        int code;
    } cases1E[] = {
        {"Y40 words", Mc1EFrame::BatchRead(0xFF, {kY1E, 0x40}, 2, false), 0},
        {"Y41 words: off a multiple of 16", Mc1EFrame::BatchRead(0xFF, {kY1E, 0x41}, 2, false), 0x56},
        {"Y41 bits", Mc1EFrame::BatchRead(0xFF, {kY1E, 0x41}, 256, true), 0},
        {"65 words of D", Mc1EFrame::BatchRead(0xFF, {kD1E, 0}, 65, false), 0x57},
        {"33 words of Y", Mc1EFrame::BatchRead(0xFF, {kY1E, 0}, 33, false), 0x57},
        {"past the end", Mc1EFrame::BatchRead(0xFF, {kD1E, 65530}, 7, false), 0x58},
        {"unknown code", Mc1EFrame::BatchRead(0xFF, {0x4C20, 0}, 1, false), 0x56},
        {"11 random words", Mc1EFrame::RandomWriteWords(0xFF, Entries(0x20, 11)), 0x57},
        {"test fault, one byte", Mc1EFrame::BatchRead(0xFF, {kD1E, 6000}, 1, false), 0x7F},
        {"test fault, two bytes", Mc1EFrame::BatchRead(0xFF, {kD1E, 5009}, 1, false), 0x5BAA},
    };
    // "past the end" covers 65530 through 65536, one word too many. In 1E replies the configured
    // C0AA appears as 0x5BAA and 7F stays one byte.
    for (const auto& c : cases1E) EXPECT_EQ(Code1E(q, c.request), c.code) << c.what;
}

TEST_F(McSimulatedPlcTest, ARefusedRequestChangesNothing) {
    McSimulatedPlc plc(McModel::kQJ71E71, faults);
    const uint16_t values[] = {1, 2, 3};
    // D4998..D5000 meets the fault's range: nothing of it is written.
    EXPECT_EQ(Code3E(plc, Mc3EFrame::BatchWrite(kLocal, {kD, 4998}, values, false)), 0xC0AA);
    // A random write with one entry past the end writes none of its entries.
    std::vector<McRandomEntry> entries = {{{kD, 10}, 7}, {{kD, 65536}, 8}};
    // The entry at D65536 is past the end, so D10 is not written either.
    EXPECT_EQ(Code3E(plc, Mc3EFrame::RandomWriteWords(kLocal, entries)), 0xC056);
    const std::vector<uint8_t> reply = plc.Answer(Mc3EFrame::BatchRead(kLocal, {kD, 10}, 1, false));
    // The length field 04 00 counts the two-byte end code plus one word of data; below, 06 00
    // covers two words.
    EXPECT_EQ(reply, Hex("D0 00 00 FF FF 03 00 04 00 00 00 00 00"));
    const std::vector<uint8_t> reply2 = plc.Answer(Mc3EFrame::BatchRead(kLocal, {kD, 4998}, 2, false));
    EXPECT_EQ(reply2, Hex("D0 00 00 FF FF 03 00 06 00 00 00 00 00 00 00"));
}

TEST_F(McSimulatedPlcTest, BothFramesSeeTheSameMemory) {
    McSimulatedPlc plc(McModel::kQJ71E71, faults);
    const uint16_t values[] = {0x1234};
    // The 1E write and the 3E read below reach the same D7, which reads back low byte first as 34
    // 12.
    EXPECT_EQ(Code1E(plc, Mc1EFrame::BatchWrite(0xFF, {kD1E, 7}, values, false)), 0);
    EXPECT_EQ(plc.Answer(Mc3EFrame::BatchRead(kLocal, {kD, 7}, 1, false)),
              Hex("D0 00 00 FF FF 03 00 04 00 00 00 34 12"));
    const uint16_t bits[] = {1, 0, 1};
    EXPECT_EQ(Code3E(plc, Mc3EFrame::BatchWrite(kLocal, {kM, 3}, bits, true)), 0);
    // Bits M3 through M5 set to 1, 0, 1 read back as the word 0x0028 at M0, which has bits 3 and 5
    // set.
    EXPECT_EQ(plc.Answer(Mc1EFrame::BatchRead(0xFF, {0x4D20, 0}, 1, false)), Hex("81 00 28 00"));
}

// A 3E reply goes back the way its request came: the header repeats the request's network,
// PC, module I/O number and module station, and so does an error reply's error information.
TEST_F(McSimulatedPlcTest, A3EReplyRepeatsTheRequestsRoute) {
    // The error information repeats the route and then the request's command and subcommand (01 04
    // 00 00), or zeros when the request has no command.
    McSimulatedPlc plc(McModel::kQJ71E71, faults);
    // Network 01, PC 02, module I/O 03FE, station 05; read D7 (1 word), then D65535 (2 words).
    const std::vector<uint8_t> goodRequest = Hex("50 00 01 02 FE 03 05 0C 00 10 00 01 04 00 00 07 00 00 A8 01 00");
    const std::vector<uint8_t> pastTheEnd = Hex("50 00 01 02 FE 03 05 0C 00 10 00 01 04 00 00 FF FF 00 A8 02 00");
    const struct {
        const char* what;
        std::vector<uint8_t> request;
        const char* reply;
    } cases[] = {
        {"good reply", goodRequest, "D0 00 01 02 FE 03 05 04 00 00 00 00 00"},
        {"error reply", pastTheEnd, "D0 00 01 02 FE 03 05 0B 00 56 C0 01 02 FE 03 05 01 04 00 00"},
        {"error reply to a header without command", Hex("50 00 01 02 FE 03 05 02 00 10 00"),
         "D0 00 01 02 FE 03 05 0B 00 61 C0 01 02 FE 03 05 00 00 00 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(plc.Answer(c.request), Hex(c.reply)) << c.what;
}

TEST_F(McSimulatedPlcTest, TruncateKeepsA3ELengthTrueAndClosesAfterA1EReply) {
    McSimulatedPlc plc(McModel::kQJ71E71, faults);
    bool closeAfter = false;
    // The last data byte is dropped and the 3E length field goes from 04 to 03 to match; a 1E
    // reply has no length field, so the connection is closed after it instead.
    EXPECT_EQ(plc.Truncate(Hex("D0 00 00 FF FF 03 00 04 00 00 00 34 12"), &closeAfter),
              Hex("D0 00 00 FF FF 03 00 03 00 00 00 34"));
    EXPECT_FALSE(closeAfter);
    EXPECT_EQ(plc.Truncate(Hex("81 00 34 12"), &closeAfter), Hex("81 00 34"));
    EXPECT_TRUE(closeAfter);
}

} // namespace
