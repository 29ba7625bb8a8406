// test-labels: tsan
// The MC protocol client against the simulator program (a real process) and, for replies the
// simulator never sends, against a scripted peer in the test.
#include "platform/plc/McClient.h"
#include "platform/plc/PlcLinkResult.h"
#include "tests/plc/PlcTestBytes.h"
#include "tests/plc/ScriptedPlc.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/PipedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plc;
using plctest::Hex;
using Clock = std::chrono::steady_clock;
using testsupport::PipedChild;

// Truncates to whole milliseconds, so every timing bound below compares integer ms.
long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// The simulator program on a free port of 127.0.0.1.
struct Simulator {
    // atPort is passed to the simulator as given, and the port actually used is read back once the
    // child reports it is ready. Tests therefore use `port`; the restart test passes the old port
    // to get it again.
    explicit Simulator(std::vector<std::string> args, uint16_t atPort = 0) {
        args.insert(args.begin(), {"--port", std::to_string(atPort)});
        process = std::make_unique<PipedChild>(testsupport::ToolPath("MxPlcSimulator"), args);
        port = process->WaitReadyPort();
    }
    // The next request the simulator logged (--log).
    std::vector<uint8_t> NextRequest() {
        // Waits up to ten seconds for a log line. A missing line, or one not starting with
        // "REQUEST ", yields an empty vector, which fails any byte comparison instead of hanging
        // the test.
        const auto line = process->ReadLine(std::chrono::seconds(10));
        if (!line || line->rfind("REQUEST ", 0) != 0) return {};
        // Skips the eight characters of "REQUEST " and parses the rest as hex.
        return Hex(line->substr(8));
    }
    std::unique_ptr<PipedChild> process;
    uint16_t port = 0;
};

std::unique_ptr<McClient> OpenClient(McModel model, uint16_t port) {
    auto client = std::make_unique<McClient>(model);
    client->SetTarget("127.0.0.1", port, 0x00, 0xFF);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. A failed Open still marks the test failed.
    EXPECT_EQ(client->Open(), kOk);
    return client;
}

// 3E batch request fields: device number, code, points.
uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int count) {
    // Reads count bytes little-endian starting at `at`, most significant byte first: the bytes 64
    // 00 00 at index 15 give 100. at() throws on a short request instead of reading past it.
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
    return value;
}

TEST(McClient, SendsTheDocumentedBytesAndReadsBackWhatItWrote) {
    // --log makes the simulator print every request, so NextRequest can compare the exact bytes.
    Simulator sim({"--log"});
    ASSERT_NE(sim.port, 0);
    auto client = OpenClient(McModel::kQJ71E71, sim.port);

    int32_t values[] = {3, 2};
    // Names are separated by newlines. The values 3 and 2 appear as 03 00 and 02 00, each after
    // its device's number and code.
    ASSERT_EQ(client->WriteDeviceRandom("D00000100\nD00000101", 2, values), kOk);
    EXPECT_EQ(sim.NextRequest(), Hex("50 00 00 FF FF 03 00 14 00 10 00 02 14 00 00 02 00 64 00 00 A8 03 00 65 00 00 A8 02 00"));

    int32_t read[10] = {};
    ASSERT_EQ(client->ReadDeviceBlock("D00000100", 10, read), kOk);
    // Logged requests must be consumed in order; a skipped NextRequest would make every later
    // comparison look at the wrong request.
    EXPECT_EQ(sim.NextRequest(), Hex("50 00 00 FF FF 03 00 0C 00 10 00 01 04 00 00 64 00 00 A8 0A 00"));
    EXPECT_EQ(read[0], 3);
    EXPECT_EQ(read[1], 2);
    // Words never written read back as zero.
    EXPECT_EQ(read[2], 0);

    // Only the low 16 bits of an element go out.
    int32_t block[] = {0x12345, -1, 7};
    ASSERT_EQ(client->WriteDeviceBlock("W0000001F", 3, block), kOk);
    sim.NextRequest();
    ASSERT_EQ(client->ReadDeviceBlock("W0000001F", 3, read), kOk);
    sim.NextRequest();
    // 0x12345 keeps 0x2345, and -1 comes back as 0xFFFF rather than -1, so reads return unsigned
    // 16-bit values.
    EXPECT_EQ(std::vector<int32_t>(read, read + 3), (std::vector<int32_t>{0x2345, 0xFFFF, 7}));
}

TEST(McClient, MovesBitDevicesInWordsWithTheFirstDeviceInBitZero) {
    Simulator sim({});
    // Both models share one simulator, so the second pass works on memory the first left behind.
    // Each pass first clears M96..M143 with three zero words.
    for (McModel model : {McModel::kQJ71E71, McModel::kAJ71E71}) {
        auto client = OpenClient(model, sim.port);
        int32_t zero[3] = {};
        ASSERT_EQ(client->WriteDeviceBlock("M00000096", 3, zero), kOk);
        int32_t on[] = {1};
        ASSERT_EQ(client->WriteDeviceRandom("M00000102", 1, on), kOk);
        int32_t words[2] = {-1, -1};
        ASSERT_EQ(client->ReadDeviceBlock("M00000100", 2, words), kOk);
        EXPECT_EQ(words[0], 0x0004) << "M102 is bit 2 of the word from M100";
        EXPECT_EQ(words[1], 0);

        // A block write of a bit device from a number off a multiple of 16 (bit units on 1E).
        int32_t pattern[] = {0x8001, 0x00F0};
        // M5 is not on a 16 boundary. The pattern puts M5 in bit 0 of the first word and M20 in
        // its bit 15.
        ASSERT_EQ(client->WriteDeviceBlock("M00000005", 2, pattern), kOk);
        ASSERT_EQ(client->ReadDeviceBlock("M00000005", 2, words), kOk);
        EXPECT_EQ(words[0], 0x8001);
        EXPECT_EQ(words[1], 0x00F0);
        // Of the pattern's set bits, only M5 falls in M0..M15, so the word from M0 has just bit 5
        // set.
        ASSERT_EQ(client->ReadDeviceBlock("M00000000", 1, words), kOk);
        EXPECT_EQ(words[0], 0x0020) << "M5 is bit 5 of the word from M0";
    }
}

TEST(McClient, OneEFrameReadsABitDeviceOffSixteenInBitUnits) {
    Simulator sim({"--log"});
    auto client = OpenClient(McModel::kAJ71E71, sim.port);
    int32_t words[2] = {};
    ASSERT_EQ(client->ReadDeviceBlock("Y00000040", 2, words), kOk);
    // Y40 is a multiple of 16, so the read goes in word units: command byte 01 with a point count
    // of 02.
    EXPECT_EQ(sim.NextRequest(), Hex("01 FF 10 00 40 00 00 00 20 59 02 00"));
    // From Y41 the same two words go out as bit command 00 with 32 points.
    ASSERT_EQ(client->ReadDeviceBlock("Y00000041", 2, words), kOk);
    EXPECT_EQ(sim.NextRequest(), Hex("00 FF 10 00 41 00 00 00 20 59 20 00")) << "32 points in bit units";
}

TEST(McClient, SplitsTransfersToTheModulesLimits) {
    struct Case {
        const char* limits;
        McModel model;
        std::vector<uint32_t> parts;
    };
    // With Q limits, 2000 words split into 960, 960 and 80; with QnA limits, into four parts of
    // 480 and one of 80.
    for (const Case& c : {Case{"Q", McModel::kQJ71E71, {960, 960, 80}},
                          Case{"QnA", McModel::kAJ71QE71, {480, 480, 480, 480, 80}}}) {
        Simulator sim({"--log", "--limits", c.limits});
        auto client = OpenClient(c.model, sim.port);
        std::vector<int32_t> words(2000);
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int32_t>(i);
        ASSERT_EQ(client->WriteDeviceBlock("D00001000", 2000, words.data()), kOk);
        uint32_t head = 1000;
        for (uint32_t part : c.parts) {
            const auto request = sim.NextRequest();
            // Offsets in a 3E request: command at 11, the three-byte device number at 15, the
            // point count at 19. 0x1401 is the batch write command (bytes 01 14).
            EXPECT_EQ(Le(request, 11, 2), 0x1401u);
            // Each part starts where the previous one ended: 1000, 1960 and 2920 for Q.
            EXPECT_EQ(Le(request, 15, 3), head);
            EXPECT_EQ(Le(request, 19, 2), part) << c.limits;
            head += part;
        }
        std::vector<int32_t> back(2000, -1);
        // The read is split the same way and must return every written value in order.
        ASSERT_EQ(client->ReadDeviceBlock("D00001000", 2000, back.data()), kOk);
        EXPECT_EQ(back, words);
        head = 1000;
        for (uint32_t part : c.parts) {
            const auto request = sim.NextRequest();
            EXPECT_EQ(Le(request, 15, 3), head);
            EXPECT_EQ(Le(request, 19, 2), part) << c.limits;
            head += part;
        }
    }

    // Random writes: 200 word entries as 160 + 40; a mixed list as one frame of words and one of bits.
    Simulator sim({"--log"});
    auto client = OpenClient(McModel::kQJ71E71, sim.port);
    std::string list;
    std::vector<int32_t> values;
    for (int i = 0; i < 200; ++i) {
        // Builds D2000, D2002, ... D2398 with the values 1..200, separated by newlines with none
        // at the end.
        list += (i ? "\n" : "") + std::string("D") + std::to_string(2000 + 2 * i);
        values.push_back(i + 1);
    }
    ASSERT_EQ(client->WriteDeviceRandom(list, 200, values.data()), kOk);
    // Byte 15 is the word entry count: 160 in the first frame and the remaining 40 in the second.
    EXPECT_EQ(sim.NextRequest().at(15), 160);
    EXPECT_EQ(sim.NextRequest().at(15), 40);
    int32_t read[3] = {};
    ASSERT_EQ(client->ReadDeviceBlock("D00002398", 3, read), kOk);
    sim.NextRequest();
    // D2398 is the 200th entry, so it holds the last value, 200.
    EXPECT_EQ(read[0], 200);

    int32_t mixed[] = {11, 3, 12};
    // The word entries D100 and D101 share one frame, sent first; X1A goes in a second frame.
    ASSERT_EQ(client->WriteDeviceRandom("D00000100\nX0000001A\nD00000101", 3, mixed), kOk);
    const auto words = sim.NextRequest();
    const auto bits = sim.NextRequest();
    // The subcommand is 0x0000 for the word frame and 0x0001 for the bit frame.
    EXPECT_EQ(Le(words, 13, 2), 0x0000u);
    EXPECT_EQ(words.at(15), 2);
    EXPECT_EQ(Le(bits, 13, 2), 0x0001u);
    EXPECT_EQ(bits, Hex("50 00 00 FF FF 03 00 0C 00 10 00 02 14 01 00 01 1A 00 00 9C 01")) << "3 has bit 0 set: ON";
}

TEST(McClient, OneEFrameSplitsToTheSmallerFigures) {
    Simulator sim({"--log"});
    auto client = OpenClient(McModel::kAJ71E71, sim.port);
    std::vector<int32_t> words(100, 5);
    // The 1E frame reads at most 64 words per request, so 100 becomes 64 + 36. Byte 10 of a 1E
    // request is its point count.
    ASSERT_EQ(client->ReadDeviceBlock("D00000000", 100, words.data()), kOk);
    EXPECT_EQ(sim.NextRequest().at(10), 64);
    EXPECT_EQ(sim.NextRequest().at(10), 36);
    // A block write of a bit device from M0 takes ten words per request: 25 = 10 + 10 + 5.
    ASSERT_EQ(client->WriteDeviceBlock("M00000000", 25, words.data()), kOk);
    EXPECT_EQ(sim.NextRequest().at(10), 10);
    EXPECT_EQ(sim.NextRequest().at(10), 10);
    EXPECT_EQ(sim.NextRequest().at(10), 5);
}

TEST(McClient, AnEndCodeIsReturnedAndTheBufferLeftAlone) {
    // The simulator answers C056 to requests touching D100. Reading four words from D98 covers
    // D98..D101 and so includes it.
    Simulator sim({"--end-code", "D:100-100=C056"});
    auto client = OpenClient(McModel::kQJ71E71, sim.port);
    int32_t buffer[4] = {-7, -7, -7, -7};
    // 49238 is 0xC056: the end code itself is the return value.
    EXPECT_EQ(client->ReadDeviceBlock("D00000098", 4, buffer), 49238);
    EXPECT_EQ(std::vector<int32_t>(buffer, buffer + 4), std::vector<int32_t>(4, -7));
    // A failure in a later part of a split read leaves the buffer alone too.
    std::vector<int32_t> big(1500, -7);
    // 1500 words from D64100 are sent as 960 + 540 and reach D65599, past the range the next check
    // shows the simulator refusing. The buffer stays -7 even though an earlier part succeeded.
    EXPECT_EQ(client->ReadDeviceBlock("D00064100", 1500, big.data()), 0xC056);
    EXPECT_EQ(big, std::vector<int32_t>(1500, -7));
    // The simulator's own checks.
    EXPECT_EQ(client->ReadDeviceBlock("D00065530", 7, buffer), 0xC056);
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 4, buffer), kOk) << "the link stays up after an end code";
}

TEST(McClient, DevicesTheFrameCannotCarryAreRefusedBeforeAnythingIsSent) {
    // Not even opened: a refusal shows before the link is asked.
    McClient q(McModel::kQJ71E71);
    McClient e(McModel::kAJ71E71);
    q.SetTarget("127.0.0.1", 1, 0, 0xFF);
    e.SetTarget("127.0.0.1", 1, 0, 0xFF);
    int32_t buffer[2] = {};
    // D16777215 with two words runs past 16777215, the largest three-byte device number. M16777200
    // with two words needs 32 bits, up to M16777231. A count of -1 is refused. On 1E, D4294967295
    // plus one more word passes the 32-bit range. A, V, WW and WR have no 3E code, L, Z and ZR
    // have no 1E code, and Q does not parse.
    const struct {
        McClient* client;
        const char* device;
        int32_t count;
    } refused[] = {
        {&q, "A00000001", 1}, {&q, "V00000001", 1}, {&q, "WW00000001", 1}, {&q, "WR00000001", 1},
        {&q, "D16777215", 2}, {&q, "M16777200", 2}, {&q, "Q00000001", 1}, {&q, "D00000001", -1},
        {&e, "L00000000", 1}, {&e, "Z00000000", 1}, {&e, "ZR00000000", 1}, {&e, "D4294967295", 2},
    };
    for (const auto& r : refused) {
        // These refusals come back as kDeviceUnavailable without touching the link, whereas a
        // valid name on the same unopened client gives kLinkLost.
        EXPECT_EQ(r.client->ReadDeviceBlock(r.device, r.count, buffer), kDeviceUnavailable) << r.device;
        EXPECT_EQ(r.client->WriteDeviceBlock(r.device, r.count, buffer), kDeviceUnavailable) << r.device;
    }
    EXPECT_EQ(q.WriteDeviceRandom("D00000001\nA00000001", 2, buffer), kDeviceUnavailable);
    // The count must match the number of names exactly, and a trailing newline adds an empty name,
    // which is refused.
    EXPECT_EQ(q.WriteDeviceRandom("D00000001\nD00000002", 1, buffer), kDeviceUnavailable) << "a name without a value";
    EXPECT_EQ(q.WriteDeviceRandom("D00000001", 2, buffer), kDeviceUnavailable) << "a value without a name";
    EXPECT_EQ(q.WriteDeviceRandom("D00000001\n", 2, buffer), kDeviceUnavailable);
    // Valid names on a client that was never opened.
    EXPECT_EQ(q.ReadDeviceBlock("D16777215", 1, buffer), kLinkLost);
    McClient none(McModel::kQJ71E71);
    // Without SetTarget, both Open and the calls report kNotConfigured.
    EXPECT_EQ(none.Open(), kNotConfigured);
    EXPECT_EQ(none.ReadDeviceBlock("D00000000", 1, buffer), kNotConfigured);
}

TEST(McClient, ShortAndSilentRepliesFail) {
    {
        // --truncate makes the simulator send short replies. The 3E and 1E clients must both
        // reject them and leave the buffer as it was.
        Simulator sim({"--truncate"});
        auto client = OpenClient(McModel::kQJ71E71, sim.port);
        int32_t buffer[2] = {-7, -7};
        EXPECT_EQ(client->ReadDeviceBlock("D00000000", 2, buffer), kBadReply);
        EXPECT_EQ(buffer[0], -7);
        auto client1E = OpenClient(McModel::kAJ71E71, sim.port);
        EXPECT_EQ(client1E->ReadDeviceBlock("D00000000", 2, buffer), kBadReply);
        EXPECT_EQ(buffer[0], -7);
    }
    Simulator sim({"--delay-ms", "6000"});
    auto client = OpenClient(McModel::kQJ71E71, sim.port);
    int32_t buffer[1] = {-7};
    const auto start = Clock::now();
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 1, buffer), kTimeout);
    const long elapsed = Ms(Clock::now() - start);
    // The call waits at least the link's reply timeout (minus 5 ms of clock slack) and gives up
    // well before the simulator's six-second delay ends.
    EXPECT_GE(elapsed, PlcTcpLink::kReplyTimeoutMs - 5);
    EXPECT_LT(elapsed, 5000 + 500 * testsupport::TimingSlack());
    EXPECT_EQ(buffer[0], -7);
}

TEST(McClient, AKilledPlcFailsCallsAtOnceAndARestartedOneIsReachedASecondLater) {
    auto sim = std::make_unique<Simulator>(std::vector<std::string>{});
    const uint16_t port = sim->port;
    auto client = OpenClient(McModel::kQJ71E71, port);
    int32_t buffer[4] = {};
    ASSERT_EQ(client->ReadDeviceBlock("D00000000", 4, buffer), kOk);

    // Kill(9) sends SIGKILL, and Wait reaps the process, so the port is free for the restart.
    sim->process->Kill(9);
    sim->process->Wait();
    const auto lost = Clock::now();
    // The first call after the kill sees the dead connection and marks the loss.
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 4, buffer), kLinkLost);
    sim = std::make_unique<Simulator>(std::vector<std::string>{}, port);
    ASSERT_EQ(sim->port, port) << "a restart gets its port back";
    // Until a second after the loss every call fails at once, though the PLC is back.
    for (int i = 0; i < 5 && Ms(Clock::now() - lost) < 800; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(client->ReadDeviceBlock("D00000000", 4, buffer), kLinkLost);
        EXPECT_LT(Ms(Clock::now() - start), 100 * testsupport::TimingSlack()) << "no wait for a connection";
    }
    // The client notes the loss during the call after `lost`.
    std::this_thread::sleep_until(lost + std::chrono::milliseconds(1000 + 200 * testsupport::TimingSlack()));
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 4, buffer), kOk);
}

TEST(McClient, AConnectionClosedByThePlcIsAnsweredAfterTheReconnectPause) {
    // --close-after 2 makes the simulator close the connection after two requests, so the third
    // call sees the link lost.
    Simulator sim({"--close-after", "2"});
    auto client = OpenClient(McModel::kQJ71E71, sim.port);
    int32_t buffer[1] = {};
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 1, buffer), kOk);
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 1, buffer), kOk);
    const auto lost = Clock::now();
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 1, buffer), kLinkLost);
    // 1050 ms is just past the one-second reconnect pause.
    std::this_thread::sleep_until(lost + std::chrono::milliseconds(1050));
    EXPECT_EQ(client->ReadDeviceBlock("D00000000", 1, buffer), kOk);

    // ClosedPort supplies a port nobody listens on, so Open fails with kConnectFailed.
    testsupport::ClosedPort closed;
    McClient nobody(McModel::kQJ71E71);
    nobody.SetTarget("127.0.0.1", closed.Port(), 0, 0xFF);
    EXPECT_EQ(nobody.Open(), kConnectFailed) << "nothing listens there";
}

TEST(McClient, RepliesThatAreNotExactlyTheReplyFail) {
    const struct {
        const char* what;
        const char* reply;
        int result;
    } cases[] = {
        {"the documented bit words", "D0 00 00 FF FF 03 00 06 00 00 00 34 12 02 00", kOk},
        {"wrong subheader", "D4 00 00 FF FF 03 00 06 00 00 00 34 12 02 00", kBadReply},
        {"over-long by its length", "D0 00 00 FF FF 03 00 08 00 00 00 34 12 02 00 00 00", kBadReply},
        {"bytes past the reply", "D0 00 00 FF FF 03 00 06 00 00 00 34 12 02 00 D0 00", kBadReply},
        {"short by its length", "D0 00 00 FF FF 03 00 04 00 00 00 34 12", kBadReply},
    };
    for (const auto& c : cases) {
        // A fresh scripted peer and client for each case, so one bad reply cannot disturb the next
        // case.
        plctest::ScriptedPlc peer(std::vector<std::vector<uint8_t>>{Hex(c.reply)});
        auto client = OpenClient(McModel::kQJ71E71, peer.Port());
        int32_t words[2] = {-7, -7};
        EXPECT_EQ(client->ReadDeviceBlock("M00000100", 2, words), c.result) << c.what;
        if (c.result == kOk) {
            EXPECT_EQ(words[0], 0x1234);
            // 0x1234 has bit 2 set and bit 0 clear, so M102 is on and M100 is off.
            EXPECT_TRUE(words[0] & (1 << 2)) << "M102 is set";
            EXPECT_FALSE(words[0] & 1) << "M100 is not";
            EXPECT_EQ(words[1], 2);
        } else {
            // Every rejected reply leaves the buffer untouched.
            EXPECT_EQ(words[0], -7) << c.what;
        }
    }
}

} // namespace
