// test-labels: tsan
// The MX device's cycle, run by hand against a fake adapter on the fake tick, with the port
// table and the device bus of a server beside it: handlers and queues, opening, status, the
// write pass, the pause, both read passes with T4, decoding, cycle times, stop and restart.
#include "platform/plc/PlcLinkResult.h"
#include "tests/devices/PlcDeviceTestKit.h"

#include <gtest/gtest.h>

namespace {

using namespace devicetest;
using testsupport::TempDir;

// Runs the MX device through CycleFixture with FakeMxPlc as its adapter. Each test calls Start
// itself, so its blocks and config can differ from the other tests.
class MxCycle : public CycleFixture<JexOstrelDeviceMx, FakeMxPlc> {
protected:
    MxCycle() : CycleFixture("MX") {}
    // Keeps only the two write operations of the recorded calls, so that reads made in the same
    // cycle do not disturb the write expectations.
    std::vector<PlcCall> Writes() const { return plc->Calls({"WriteBlock", "WriteRandom"}); }
};

// Ports map to consecutive addresses of their block: port 10 is D100, port 11 is D101 and port 20
// is M32.
TEST_F(MxCycle, TheSingleRequestsOfACycleGoInOneRandomWriteInTheOrderTheyCame) {
    // Write-only blocks: no reads follow the writes.
    Start({{"D", 100, 10, 2, false, true}, {"M", 32, 20, 1, false, true}});
    Connect();
    SetPorts({{10, 1}, {11, 2}});
    SetPorts({{10, 3}});
    SetPorts({{20, 1}, {99, 5}}); // a bit port in the same list; an unmapped port is left out
    Cycle();
    // Port 10 was set to 1 and later to 3. The later value replaces the earlier one but keeps the
    // first position, so the list is D100, D101, M32 with values 3, 2, 1. The bit port shares one
    // list with the word ports.
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteRandom", "D00000100\nD00000101\nM00000032", 3, {3, 2, 1}}}));
    EXPECT_TRUE(log.Lines().empty());

    // A failing random write: its line, the warning and its code in the error-code slot.
    plc->Script("WriteRandom", {0xC051});
    SetPorts({{11, 9}});
    Cycle();
    // The log prints the return code in decimal: 0xC051 is 49233.
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{Line("Write PLC Data Error (WriteDeviceRandom)! RetCode=49233")}));
    EXPECT_TRUE(device->GetWarning());
    // The error-code slot keeps the raw return code, not the decimal text.
    EXPECT_EQ(side->table.ErrorCode(kId), 0xC051);
}

TEST_F(MxCycle, AClientsRequestReachesThePlcAndItsEchoCompletesIt) {
    Start({{"D", 100, 10, 2}});
    Connect();
    // The count is taken before the request so that the wait below can tell this request's wake
    // from earlier ones.
    const int wakes = device->CycleWakes();
    // The request goes through the server side's client, not through a device method, so the
    // device takes it up on its own and the test must poll for it.
    ASSERT_TRUE(side->client.Request(11, 4321, false, true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->CycleWakes() > wakes; }, 2s)) << "taken and the cycle woken";
    // Port 11 is D101, so the second word of this block is what the read after the write brings
    // back and publishes.
    plc->SetWords("D00000100", {0, 4321});
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteRandom", "D00000101", 1, {4321}}}));
    EXPECT_EQ(Value(11), 4321);
    EXPECT_EQ(side->client.SetFlag(11), ostrel::port_table::kFlagIdle);
}

TEST_F(MxCycle, BlockRequestsAreWrittenByBlockWritesAndBitBlocksPackedSixteenToAWord) {
    // Three write-only blocks: D100 for ports 10 to 14, 48 bits at M16 for ports 200 to 247, and
    // 16 bits at M17 for ports 300 to 315.
    Start({{"D", 100, 10, 5, false, true}, {"M", 16, 200, 48, false, true}, {"M", 17, 300, 16, false, true}});
    Connect();
    // Bit 0 of each value counts; the other bits are noise.
    const std::vector<int> bits = {1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1,
                                   1, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1};
    // Adds 0x10 times the index to each value. For up to 48 values this touches only bits 4 and
    // up, so a device that used more than bit 0 would write different words.
    auto values = [&](size_t n) {
        std::vector<uint16_t> v;
        for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint16_t>(bits[i] | 0x10 * i));
        return v;
    };
    // Packs 16 bits, least significant first. For bits 0 to 15 this gives
    // 1+2+8+128+256+1024+2048+4096+32768 = 40331.
    auto word = [&](size_t first) {
        int32_t w = 0;
        for (int b = 0; b < 16; ++b) w |= bits[first + b] << b;
        return w;
    };
    // Builds the newline-separated point list that a random write carries; for example, points(32,
    // 8) gives M32 to M39.
    auto points = [](int from, int count) {
        std::string list;
        for (int i = 0; i < count; ++i) list += (i ? "\n" : "") + PlcDeviceText("M", from + i, false);
        return list;
    };
    // The expected point values are the bare bits, without the noise that values() adds.
    auto bitsFrom = [&](size_t first, size_t count) {
        return std::vector<int32_t>(bits.begin() + long(first), bits.begin() + long(first + count));
    };
    // Every refusal in the table logs this same line with return code -1 and makes no PLC call.
    const std::string refused = "Write PLC Data Error (WriteDeviceBlock)! RetCode=-1";

    struct Case {
        const char* name;
        int port;
        std::vector<uint16_t> words;
        std::vector<PlcCall> writes;
        std::vector<std::string> lines;
    };
    // Packing rules shown by the cases. 24 bits split into one packed word for M16 to M31 and a
    // random write for M32 to M39. 12 bits are refused, although 8 bits are written as points.
    // Port 300 starts at M17, which is not a multiple of 16. Port 232 with 32 bits would run to
    // port 263, but the block ends at 247.
    const Case cases[] = {
        {"word block", 11, {1, 2, 65535}, {{"WriteBlock", "D00000101", 3, {1, 2, 65535}}}, {}},
        {"16 bits at M00000016", 200, values(16), {{"WriteBlock", "M00000016", 1, {word(0)}}}, {}},
        {"48 bits", 200, values(48), {{"WriteBlock", "M00000016", 3, {word(0), word(16), word(32)}}}, {}},
        {"24 bits: one word, then 8 points", 200, values(24),
         {{"WriteBlock", "M00000016", 1, {word(0)}}, {"WriteRandom", points(32, 8), 8, bitsFrom(16, 8)}}, {}},
        {"8 bits: points only", 200, values(8), {{"WriteRandom", points(16, 8), 8, bitsFrom(0, 8)}}, {}},
        {"12 bits: refused", 200, values(12), {}, {refused}},
        {"address not a multiple of 16: refused", 300, values(16), {}, {refused}},
        {"bits past their block: refused", 232, values(32), {}, {refused}},
        {"unmapped port: refused", 500, {1}, {}, {refused}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called before each case, so each case's writes and lines are checked alone.
        Forget();
        SetBlock(c.port, c.words);
        Cycle();
        EXPECT_EQ(Writes(), c.writes);
        EXPECT_EQ(log.Texts(), c.lines);
        // The warning follows each cycle's outcome: it is set by a refusal and clear after a pass
        // with only accepted writes.
        EXPECT_EQ(device->GetWarning(), !c.lines.empty());
    }
}

TEST_F(MxCycle, AFailedOrRefusedBlockRequestIsReportedAloneAndTheRestOfThePassIsWritten) {
    // D100 covers ports 10 to 14, so the block at port 13 starts at D103. D300 is port 30.
    Start({{"D", 100, 10, 5, false, true}, {"D", 300, 30, 1, false, true}});
    Connect();
    // The scripted results are used in order: the first block write returns 5 and the second
    // returns 0.
    plc->Script("WriteBlock", {5, 0});
    SetBlock(500, {1});    // unmapped: refused
    SetPorts({{30, 7}});   // listed here, written by the random write at the end
    SetBlock(10, {1, 2});  // fails with 5
    SetBlock(13, {3});     // succeeds
    // Block writes go out in the order they were queued. The random write for port 30 comes after
    // them, even though it was queued before the block at port 10.
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteBlock", "D00000100", 2, {1, 2}},
                                              {"WriteBlock", "D00000103", 1, {3}},
                                              {"WriteRandom", "D00000300", 1, {7}}}));
    // The refusal of port 500, queued first, is logged first. The failure with 5 gets its own
    // line, and neither stops the writes after it.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Write PLC Data Error (WriteDeviceBlock)! RetCode=-1",
                                                     "Write PLC Data Error (WriteDeviceBlock)! RetCode=5"}));
    EXPECT_FALSE(device->GetWarning()) << "the last write succeeded";

    // A refused request after a good one is still a failure.
    Forget();
    SetBlock(10, {4});
    SetBlock(500, {1});
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteBlock", "D00000100", 1, {4}}}));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Write PLC Data Error (WriteDeviceBlock)! RetCode=-1"}));
    EXPECT_TRUE(device->GetWarning());
}

// Parameterized with StopCase: the operation during which Stop is called, the scripted block-write
// results, and the adapter operations expected in that cycle.
class MxStop : public MxCycle, public ::testing::WithParamInterface<StopCase> {};

// Once Stop is asked the pass reads nothing more and writes nothing after a failed write; a
// request refused without a call does not end it.
TEST_P(MxStop, ThePassReadsNothingMoreAndEndsAtAFailedWrite) {
    const StopCase& c = GetParam();
    Start({{"D", 100, 10, 4}, {"D", 200, 20, 2}});
    Connect();
    plc->Script("WriteBlock", c.blockWrites);
    // Calls Stop from inside the named operation, so Stop arrives while a call of this pass is in
    // progress.
    plc->During(c.stopDuring, [&] { device->Stop(); });
    SetBlock(10, {1, 2});
    SetBlock(500, {9}); // unmapped: refused
    SetBlock(20, {3});
    SetPorts({{12, 5}});
    // Queues a block read at port 20, the first port of D200, so the pass also holds a requested
    // read.
    device->HandleBinaryGetRequest(nullptr, 20);
    Cycle();
    // Ops lists every adapter operation, so each case shows exactly which calls the stopped pass
    // still made.
    EXPECT_EQ(plc->Ops(), c.ops);

    Forget();
    // The cycle after the stopped pass closes and deletes the adapter and makes no other call.
    Cycle();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete"}));
    EXPECT_TRUE(device->GetStopped());
}

// In the first case, Stop comes during the first block write; both block writes succeed and the
// random write still goes out. In the second, that write times out and nothing follows it. In the
// third, Stop during a read leaves that read as the last call. The final argument names each test
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MxStop,
    ::testing::Values(StopCase{"WritesToAPlcThatAnswersStillGoOut", "WriteBlock", {0, 0}, {"WriteBlock", "WriteBlock", "WriteRandom"}},
                      StopCase{"AFailedWriteEndsThePass", "WriteBlock", {plc::kTimeout}, {"WriteBlock"}},
                      StopCase{"TheReadInProgressIsTheLastCall", "Read", {}, {"WriteBlock", "WriteBlock", "WriteRandom", "Read"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MxCycle, ABlockRequestTheBuffersCannotHoldIsDroppedAndLogged) {
    // The block covers ports 99990 to 99999.
    Start({{"D", 100, 99990, 10}});
    Connect();
    const std::string bytes = WordBytes({1, 2, 3});
    const int wakes = device->CycleWakes();
    // Three words from port 99998 would end at port 100000, past the block's last port 99999, so
    // the request is dropped.
    device->HandleBinarySetRequest(nullptr, 99998, Bytes(bytes), 3);
    // A request of zero words, a negative port and port 100000 are dropped as well, each with its
    // own line.
    device->HandleBinarySetRequest(nullptr, 99990, Bytes(bytes), 0);
    device->HandleBinarySetRequest(nullptr, -1, Bytes(bytes), 1);
    device->HandleBinarySetRequest(nullptr, 100000, Bytes(bytes), 1);
    // A dropped request never wakes the cycle.
    EXPECT_EQ(device->CycleWakes(), wakes);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Binary Set Request dropped! Port=99998 WordLength=3",
                                                     "Binary Set Request dropped! Port=99990 WordLength=0",
                                                     "Binary Set Request dropped! Port=-1 WordLength=1",
                                                     "Binary Set Request dropped! Port=100000 WordLength=1"}));
    // Two words from port 99998 end at 99999, the block's last port, so this request is accepted.
    device->HandleBinarySetRequest(nullptr, 99998, Bytes(bytes), 2);
    EXPECT_EQ(device->CycleWakes(), wakes + 1);
    Cycle();
    // Port 99998 is 8 past the first port 99990, so the write starts at D108.
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteBlock", "D00000108", 2, {1, 2}}}));
}

TEST_F(MxCycle, ReadsDecodeWordAndBitBlocksInDeviceTextOrder) {
    // Blocks at X1F for ports 100 to 102, D100 for ports 10 to 14 and M0 for ports 300 to 319.
    // D500 is the write-only block.
    Start({{"X", 0x1F, 100, 3, true}, {"D", 100, 10, 5, true}, {"M", 0, 300, 20, true}, {"D", 500, 50, 2, true, true}});
    Connect();
    plc->SetWords("D00000100", {1, 2, 3, 4, 65535});
    plc->SetWords("M00000000", {0xA5C3, 0xFFF9});
    // A bit block is read from the word boundary before it: X1F is bit 15 of the word at X10.
    plc->SetWords("X00000010", {0x8000, 0xFFFE});
    Cycle();
    // The X block, listed first, is read last.
    EXPECT_EQ(plc->Calls(), (std::vector<PlcCall>{{"Read", "D00000100", 5}, {"Read", "M00000000", 2},
                                                  {"Read", "X00000010", 2}}))
        << "the write-only block is not read";
    // 65535 is published unchanged, not as a negative value.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Value(10 + i), std::vector<int>({1, 2, 3, 4, 65535})[i]);
    // The 20 bits take two words. The first word gives ports 300 to 315, bit by bit, from 0xA5C3.
    for (int b = 0; b < 16; ++b) EXPECT_EQ(Value(300 + b), (0xA5C3 >> b) & 1) << b;
    // Only the low four bits of 0xFFF9 belong to the block, giving 1, 0, 0, 1 for ports 316 to
    // 319. The set bits above them are ignored.
    const int lastWord[] = {1, 0, 0, 1};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(Value(316 + b), lastWord[b]) << b;
    // Port 100 is bit 15 of 0x8000, and ports 101 and 102 are bits 0 and 1 of 0xFFFE.
    EXPECT_EQ(Value(100), 1);
    EXPECT_EQ(Value(101), 0);
    EXPECT_EQ(Value(102), 1);
    EXPECT_FALSE(device->GetWarning());
}

TEST_F(MxCycle, ReadsFailingForT4TakeTheLinkDownAndT5LaterItIsReopened) {
    // Each case sets T4AfterValue and the values expected after the link goes down, for a word
    // port, a bit port and a write-only port.
    struct Case {
        std::string afterValue;
        int word, bit, writeOnly; // published after the T4 line
    };
    // With -1 the last values stay: word 5, port 22 still 0, and the write-only port still 0. With
    // 0 every value becomes 0. With 7, word ports and write-only ports get 7 while bit ports get
    // 1.
    const Case cases[] = {{"-1", 5, 1, 0}, {"0", 0, 0, 0}, {"7", 7, 1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterValue);
        // Both are rebuilt, so each case starts with a new device and server side under its own
        // config.
        device.reset();
        side.reset();
        Start({{"D", 100, 10, 2, true}, {"M", 16, 20, 3, true}, {"W", 0, 30, 2, false, true}},
              {{"Config", {{"T4", "5000"}, {"T5", "3000"}, {"T4AfterValue", c.afterValue}}}});
        Connect();
        plc->SetWords("D00000100", {5, 6});
        // M16 holding the word 1 gives port 20 the bit 1 and ports 21 and 22 the bit 0.
        plc->SetWords("M00000016", {1});
        Cycle(1000);
        ASSERT_EQ(Value(10), 5);
        ASSERT_EQ(Value(20), 1);

        plc->SetResult("Read", 0x4031);
        Forget();
        // From this cycle on, each read returns 0x4031, which is printed below as 16433.
        Cycle(1000); // the run of failures starts
        const std::string error = "Read PLC Data Error (ReadDeviceBlock)! RetCode=16433";
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{error})) << "the second block's equal line is held back";
        EXPECT_TRUE(device->GetWarning());
        // Four more cycles make 4000 ms since the first failure, still under T4.
        for (int i = 0; i < 4; ++i) Cycle(1000);
        EXPECT_TRUE(device->GetConnected()) << "4000 ms of failures";
        log.Clear();
        // At 5000 ms since the first failure the run reaches T4 and the link is taken down.
        Cycle(1000);
        EXPECT_FALSE(device->GetConnected());
        std::vector<std::string> lines = {"Read PLC Data Find Error Timeout T4 (ProcessDeviceBlocks) goto re-connect! Time=5000"};
        if (c.afterValue != "-1") lines.push_back("Re-set PLC Data to default value! Value=" + c.afterValue);
        EXPECT_EQ(log.Texts(), lines) << "no read-error line for the block that took the link down";
        EXPECT_EQ(Value(10), c.word);
        EXPECT_EQ(Value(11), c.afterValue == "-1" ? 6 : c.word);
        EXPECT_EQ(Value(22), c.afterValue == "-1" ? 0 : c.bit);
        EXPECT_EQ(Value(31), c.writeOnly) << "write-only blocks are reset too";

        // Down: no PLC call until T5 ms after the cycle that took it down, then a new adapter.
        plc->SetResult("Read", 0);
        Forget();
        // 3000 ms is T5 exactly, and no call is made yet.
        Cycle(3000);
        EXPECT_TRUE(plc->Calls().empty());
        // One more ms passes T5, so the old adapter is closed and deleted in this cycle.
        Cycle(1);
        EXPECT_FALSE(device->GetPlcOpen());
        // The new adapter is set up and opened on the following cycle.
        Cycle(1);
        EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete", "Setup", "Open"}));
        EXPECT_TRUE(device->GetConnected());
        // Only one adapter exists after the reopen.
        EXPECT_EQ(plc->Live(), 1);
    }
}

TEST_F(MxCycle, AFailedOpenIsLoggedReportedAndPausesTheCycleTenSeconds) {
    // The first Open returns -3.
    plc->Script("Open", {-3});
    Start({{"D", 100, 10, 1}});
    // Holds the pause until both statuses have reached the server side, so they are counted before
    // the sleep moves the tick.
    sleeper->beforeSleep = [&] { side->WaitStatuses(2); };
    const uint32_t before = tick.Get();
    Cycle(0);
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Setup", "Open"}));
    EXPECT_EQ(plc->Calls()[0].device, "EASYIF");
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{Line("Opening PLC: EASYIF", 5), Line("Error Code: -3", 5)}));
    // The pause is one sleep of 10000 ms, and the tick moves by the same amount.
    EXPECT_EQ(sleeper->Sleeps(), std::vector<int>{10000});
    EXPECT_EQ(tick.Get() - before, 10000u);
    // The return code of the open is kept in the table's error-code slot.
    EXPECT_EQ(side->table.ErrorCode(kId), -3);
    ASSERT_TRUE(side->WaitStatuses(2));
    EXPECT_EQ(Reports(), (Multiset{{0, 0, -1}, {0, 0, 0}})) << "the component's status and the device's with the cycle time";
    // The adapter stays open after the failed Open, so the reopen below first closes and deletes
    // it.
    EXPECT_TRUE(device->GetPlcOpen());
    EXPECT_FALSE(device->GetConnected());

    // Reopened T5 (30000) ms after the attempt, the pause included.
    Forget();
    // The 10000 ms pause plus 20000 ms make T5 exactly, so there is still no reopen.
    Cycle(20000);
    EXPECT_TRUE(device->GetPlcOpen());
    // At 30001 ms the adapter is closed and deleted; the next cycle sets up and opens a new one.
    Cycle(1);
    EXPECT_FALSE(device->GetPlcOpen());
    Cycle(1);
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete", "Setup", "Open"}));
    EXPECT_TRUE(device->GetConnected());
}

TEST_F(MxCycle, TheStatusGoesEverySecondAsTwoMessagesWithTheTruncatedAverageCycleTime) {
    Start({{"D", 100, 10, 1, true}});
    Connect();
    // The two statuses sent at open are waited for first, so they are not mixed with the periodic
    // ones.
    ASSERT_TRUE(side->WaitStatuses(2));
    plc->SetDuration("Read", 10);
    Cycle(100); // the first status of an open link comes at once; its cycle takes 10 ms
    plc->SetDuration("Read", 20);
    Cycle(100);
    plc->SetDuration("Read", 25);
    Cycle(100);
    EXPECT_EQ(device->GetAverageCycleTime(), 18) << "(10 + 20 + 25) / 3";
    Cycle(800); // 1055 ms after the last status
    ASSERT_TRUE(side->WaitStatuses(6));
    // Waits a little longer so that any extra message would still show up in the multiset.
    std::this_thread::sleep_for(100ms);
    // Each status is a pair: the component's, with -1, and the device's, with the cycle time. The
    // last pair carries the truncated average 18.
    EXPECT_EQ(Reports(), (Multiset{{1, 0, -1}, {1, 0, 0}, {1, 0, -1}, {1, 0, 0}, {1, 0, -1}, {1, 0, 18}}));

    // 50 cycle times are kept: 10, 20, 25, 25 and 46 of 100 ms, then one more drops the 10.
    plc->SetDuration("Read", 100);
    for (int i = 0; i < 46; ++i) Cycle(100);
    // Before this loop the kept times are 10, 20, 25 and 25, so 46 more fill the 50: 4680 / 50
    // truncates to 93.
    EXPECT_EQ(device->GetAverageCycleTime(), (10 + 20 + 25 + 25 + 4600) / 50);
    Cycle(100);
    // The 51st time pushes out the oldest one, 10: 4770 / 50 truncates to 95.
    EXPECT_EQ(device->GetAverageCycleTime(), (20 + 25 + 25 + 4700) / 50);
}

TEST_F(MxCycle, AQuickWriteOrAShortGapIsFollowedByAFiftyMsPause) {
    Start({{"D", 100, 10, 1}});
    Connect();
    struct Case {
        const char* name;
        // The fake time before the checked cycle.
        uint32_t gap;
        int writeMs; // -1: nothing written
        std::vector<int> sleeps;
    };
    // A 5 ms gap or a 3 ms write brings the pause; a 20 ms gap or a 15 ms write does not. A 15 ms
    // write also cancels the pause that a 5 ms gap alone would bring.
    const Case cases[] = {
        {"5 ms gap, nothing written", 5, -1, {50}},
        {"20 ms gap, nothing written", 20, -1, {}},
        {"a 3 ms write", 200, 3, {50}},
        {"a 15 ms write", 200, 15, {}},
        {"a 15 ms write after a 5 ms gap", 5, 15, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain cycle first, so the gap below is measured from a known cycle; the sleeps before
        // it are then cleared.
        Cycle(100);
        sleeper->Clear();
        if (c.writeMs >= 0) {
            plc->SetDuration("WriteRandom", static_cast<uint32_t>(c.writeMs));
            // Port 10 is D100, so the checked cycle makes one random write of the set duration.
            SetPorts({{10, 1}});
        }
        Cycle(c.gap);
        EXPECT_EQ(sleeper->Sleeps(), c.sleeps);
    }
}

TEST_F(MxCycle, SlowCallsAreLoggedAndCountAsUsual) {
    // Going by the lines below, T1 limits block writes, T2 random writes and T3 reads; 151 ms
    // exceeds all three.
    Start({{"D", 100, 10, 2, true}, {"D", 200, 20, 2}, {"D", 300, 30, 1, true, true}},
          {{"Config", {{"T1", "100"}, {"T2", "150"}, {"T3", "50"}}}});
    Connect();
    for (const char* op : {"WriteBlock", "WriteRandom", "Read"}) plc->SetDuration(op, 151);
    SetBlock(20, {1, 2});
    SetPorts({{21, 3}, {20, 4}});
    // Port 30 is the first port of the write-only D300 block, so its requested read is timed
    // against T3 as well.
    device->HandleBinaryGetRequest(nullptr, 30);
    Cycle();
    // One line per slow call: the block write names its port, the random write its device list,
    // and each read the first port of its block.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Write PLC Data Timeout T1 (WriteDeviceBlock)! Port=20 Time=151",
                               "Write PLC Data Timeout T2 (WriteDeviceRandom)! string=D00000200\nD00000201 Time=151",
                               "Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=10 Time=151",
                               "Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=20 Time=151",
                               "Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=30 Time=151",
                           }));
    // A slow call that succeeds does not set the warning.
    EXPECT_FALSE(device->GetWarning());
    EXPECT_EQ(Value(20), 0) << "the reads succeeded (the fake memory holds zeros)";

    Forget();
    // 50 ms is exactly T3 and under both T1 and T2.
    for (const char* op : {"WriteBlock", "WriteRandom", "Read"}) plc->SetDuration(op, 50);
    SetBlock(20, {1});
    SetPorts({{21, 3}});
    Cycle();
    EXPECT_TRUE(log.Lines().empty()) << "exactly the limit is no time-out";

    // While reads fail the link counts as down: a slow random write's line repeats whatever
    // list it wrote, and its repeat goes out 10 s later with the count.
    plc->SetResult("Read", -1);
    // Reads fail without delay, so only the random write is slow.
    plc->SetDuration("Read", 0);
    plc->SetDuration("WriteRandom", 151);
    Cycle();
    Forget();
    // Alternating ports 20 and 21 makes each random write list a different device, D200 or D201,
    // with gaps of 3000, 3000, 3000 and 4000 ms.
    for (const auto& [port, gap] : std::vector<std::pair<int, uint32_t>>{{20, 3000}, {21, 3000}, {20, 3000}, {21, 4000}}) {
        SetPorts({{port, 1}});
        Cycle(gap);
    }
    // Only the T2 lines are compared, because the failing reads log their own lines in between.
    std::vector<std::string> t2;
    for (const std::string& text : log.Texts())
        if (text.starts_with("Write PLC Data Timeout T2")) t2.push_back(text);
    // The first slow write is logged in full. The later ones are held back, and their repeat names
    // the last list written, D201, with the count of held lines.
    EXPECT_EQ(t2, (std::vector<std::string>{
                      "Write PLC Data Timeout T2 (WriteDeviceRandom)! string=D00000200 Time=151",
                      "Write PLC Data Timeout T2 (WriteDeviceRandom)! string=D00000201 Time=151 (3 times in 10.4 s)",
                  }));
}

TEST_F(MxCycle, ASimulatingDeviceKeepsItsValuesOpensNoLinkAndReportsOnlyAtOpen) {
    // Set before Start, so the device starts in simulation.
    files.data.Simulator = true;
    Start({{"D", 100, 10, 4}, {"D", 200, 20, 2, false, true}});
    ASSERT_TRUE(side->WaitStatuses(2));
    int wakes = device->CycleWakes();
    SetPorts({{10, 42}});
    // In simulation a write still wakes the cycle, once per request.
    EXPECT_EQ(device->CycleWakes(), ++wakes);
    SetBlock(12, {7, 8});
    EXPECT_EQ(device->CycleWakes(), ++wakes);
    // Block reads are not read: a readable port's completes at the next publication, a
    // write-only port's at once (no publication shows it).
    ASSERT_TRUE(side->client.MarkBlockRead(10));
    ASSERT_TRUE(side->client.MarkBlockRead(20));
    device->HandleBinaryGetRequest(nullptr, 10);
    device->HandleBinaryGetRequest(nullptr, 20);
    EXPECT_EQ(device->CycleWakes(), wakes) << "a block read is ignored";
    EXPECT_EQ(side->client.SetFlag(20), ostrel::port_table::kFlagIdle);
    EXPECT_EQ(side->client.SetFlag(10), ostrel::port_table::kFlagBlockRead);
    Cycle();
    EXPECT_EQ(side->client.SetFlag(10), ostrel::port_table::kFlagIdle);
    // The cycle keeps the written values as the port values: 42, and the block's 7 and 8 on ports
    // 12 and 13.
    EXPECT_EQ(Value(10), 42);
    EXPECT_EQ(Value(12), 7);
    EXPECT_EQ(Value(13), 8);
    ASSERT_TRUE(side->client.Request(11, 43, false, true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->CycleWakes() > wakes; }, 2s));
    Cycle();
    EXPECT_EQ(Value(11), 43);
    EXPECT_EQ(side->client.SetFlag(11), ostrel::port_table::kFlagIdle);
    // Ten seconds of cycles bring no periodic status, so only the two from open are counted below.
    for (int i = 0; i < 10; ++i) Cycle(1000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Reports(), (Multiset{{1, 0, -1}, {1, 0, 0}}));
    EXPECT_TRUE(plc->Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MxCycle, ABlockReadIsQueuedForTheFirstPortOfABlockOnlyAndReadOnce) {
    // The block D100 for ports 10 to 12 and the block D101 for port 50 both include D101. D200,
    // for ports 20 and 21, is write-only.
    Start({{"D", 100, 10, 3, true}, {"D", 101, 50, 1, true}, {"D", 200, 20, 2, true, true}});
    Connect();
    plc->SetWords("D00000200", {11, 12});
    int wakes = device->CycleWakes();
    device->HandleBinaryGetRequest(nullptr, 11); // D00000101 is also the text of the block at 50
    EXPECT_EQ(device->CycleWakes(), ++wakes) << "woken although nothing was queued";
    Cycle();
    // Only the two regular reads happen. Port 11 is not the first port of a block, so no read is
    // queued for it.
    EXPECT_EQ(plc->Calls(), (std::vector<PlcCall>{{"Read", "D00000100", 3}, {"Read", "D00000101", 1}}));
    // A later port of a write-only block: nothing reads it, and no publication would answer.
    ASSERT_TRUE(side->client.MarkBlockRead(21));
    device->HandleBinaryGetRequest(nullptr, 21);
    EXPECT_EQ(side->client.SetFlag(21), ostrel::port_table::kFlagIdle) << "completed at once";

    Forget();
    // Marked before the request, so the flag can show when the block read is done.
    side->client.MarkBlockRead(20);
    device->HandleBinaryGetRequest(nullptr, 20); // first port of a write-only block
    // A second request for the same port adds no second read of D200.
    device->HandleBinaryGetRequest(nullptr, 20);
    Cycle();
    EXPECT_EQ(plc->Calls(), (std::vector<PlcCall>{{"Read", "D00000100", 3}, {"Read", "D00000101", 1},
                                                  {"Read", "D00000200", 2}}));
    // The requested read publishes D200's words to the write-only block's ports.
    EXPECT_EQ(Value(20), 11);
    EXPECT_EQ(Value(21), 12);
    EXPECT_EQ(side->client.SetFlag(20), ostrel::port_table::kFlagIdle) << "the block read completed";

    // A failing requested read: its line and the warning, outside the T4 watch.
    Forget();
    // The third read, the requested D200, returns 9; the two regular reads succeed.
    plc->Script("Read", {0, 0, 9});
    device->HandleBinaryGetRequest(nullptr, 20);
    Cycle();
    EXPECT_EQ(plc->Calls().size(), 3u);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Read PLC Data Error (ReadDeviceBlock)! RetCode=9"});
    EXPECT_TRUE(device->GetWarning());
    EXPECT_TRUE(device->GetConnected());
}

TEST_F(MxCycle, RequestsWaitForTheLinkAndAreDroppedOnlyOnceNoLinkCanCome) {
    // Only this first Open fails; the reopen after Restart succeeds.
    plc->Script("Open", {-3});
    Start({{"D", 100, 10, 2}});
    SetPorts({{10, 5}}); // before the first open
    Cycle();
    EXPECT_FALSE(device->GetConnected());
    SetPorts({{11, 6}}); // while the link is down
    // Restart reopens on the next cycle, and both queued requests survive it.
    device->Restart();
    Cycle();
    EXPECT_TRUE(device->GetConnected());
    Forget();
    // The cycle that opened the link wrote nothing. The queued values go out together on the next
    // cycle, in the order they came.
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteRandom", "D00000100\nD00000101", 2, {5, 6}}}));

    // After Stop: dropped, and the next cycle stops.
    Forget();
    device->Stop();
    const int wakes = device->CycleWakes();
    // Once the device is stopped, a new request is dropped and does not wake the cycle.
    SetPorts({{10, 7}});
    EXPECT_EQ(device->CycleWakes(), wakes);
    Cycle();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete"}));
    EXPECT_TRUE(device->GetStopped());
    EXPECT_FALSE(device->CycleEnabled());
    // No adapter remains after the stop.
    EXPECT_EQ(plc->Live(), 0);
}

TEST_F(MxCycle, ALinkTypeWithoutAnAdapterSwitchesTheCycleOffForGood) {
    // SERIAL has no adapter here, so the first cycle makes no PLC call and switches the cycle off.
    Start({{"D", 100, 10, 2}}, {{"Config", {{"LinkType", "SERIAL"}}}});
    SetPorts({{10, 5}});
    Cycle();
    EXPECT_FALSE(device->CycleEnabled());
    EXPECT_TRUE(plc->Calls().empty());
    const int wakes = device->CycleWakes();
    SetPorts({{10, 6}});
    EXPECT_EQ(device->CycleWakes(), wakes) << "dropped: no link will ever come";
    // No line is logged for it.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MxCycle, RestartReopensAtOnceAndDestructionClosesTheAdapterTheCycleLeftOpen) {
    Start({{"D", 100, 10, 1}});
    Connect();
    // Restart drops the link at once; the close and reopen happen in the next cycle.
    device->Restart();
    EXPECT_FALSE(device->GetConnected());
    Cycle();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete", "Setup", "Open"}));
    // A successful open still logs its code, 0.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Opening PLC: EASYIF", "Error Code: 0"}));
    Forget();
    // Destroying the device closes and deletes the adapter the cycle left open, so none stays
    // alive.
    device.reset();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete"}));
    EXPECT_EQ(plc->Live(), 0);
}

TEST_F(MxCycle, TimesSurviveAWrappingTickCount) {
    // Close enough to the wrap that no step up to it jumps the clock past the bus's 3000 ms send
    // time-out while a message of the device may still be on its way: the statuses are counted.
    tick.Set(0xFFFFF800u);
    // Short T4 and T5 let the link go down and come back within a few seconds around the wrap.
    Start({{"D", 100, 10, 1, true}}, {{"Config", {{"T4", "2000"}, {"T5", "1500"}}}});
    Connect();
    ASSERT_TRUE(side->WaitStatuses(2));
    Cycle(100); // status at once
    ASSERT_TRUE(side->WaitStatuses(4));

    // The status clock wraps: no status in that cycle, the next one comes a second later.
    tick.Set(0xFFFFFF00u);
    // At 0xFFFFFF00, 256 ms before the wrap, a status pair goes out.
    device->OnCycleTimer(nullptr);
    ASSERT_TRUE(side->WaitStatuses(6));
    // From 0xFFFFFF00 to 100 is 356 ms by unsigned subtraction, so no status is due.
    tick.Set(100); // wrapped
    device->OnCycleTimer(nullptr);
    // 856 ms since the last status, so there is still none.
    Cycle(500);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(side->Statuses().size(), 6u);
    // 1856 ms, so the next pair goes out.
    Cycle(1000);
    EXPECT_TRUE(side->WaitStatuses(8));

    // A link taken down just before the wrap is reopened after it, not 49 days later.
    plc->SetResult("Read", 5);
    // 0xFFFFE000 is 8192 ms before the wrap; reads fail from here on.
    tick.Set(0xFFFFE000u);
    // Failures start at the first of these cycles. The third comes 2000 ms later, at T4, and takes
    // the link down.
    for (int i = 0; i < 3; ++i) Cycle(1000);
    ASSERT_FALSE(device->GetConnected());
    plc->SetResult("Read", 0);
    Forget();
    tick.Set(200);
    device->OnCycleTimer(nullptr); // counts from 0 now
    Cycle(1200);
    EXPECT_TRUE(device->GetPlcOpen());
    Cycle(101);
    EXPECT_FALSE(device->GetPlcOpen());
    Cycle(1);
    EXPECT_TRUE(device->GetConnected());
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete", "Setup", "Open"}));
}

} // namespace
