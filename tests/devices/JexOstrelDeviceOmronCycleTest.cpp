// test-labels: tsan
// The OMRON device's cycle, run by hand against a fake adapter on the fake tick: where it
// differs from the MX cycle (opening without a pause, status through the component only and
// after more than 30 s, block writes that do not end the pass, the random write grouped by
// area, the read-error run that survives a reopen, no T3 on requested reads), and how a pass
// in progress ends once Stop is asked.
#include "platform/plc/PlcLinkResult.h"
#include "tests/devices/PlcDeviceTestKit.h"

#include <gtest/gtest.h>

namespace {

using namespace devicetest;

class OmronCycle : public CycleFixture<JexOstrelDeviceOmron, FakeOmronPlc> {
protected:
    OmronCycle() : CycleFixture("OMRON") {}
    std::vector<PlcCall> Writes() const { return plc->Calls({"WriteArea", "WriteRandom"}); }
};

TEST_F(OmronCycle, SingleRequestsAreGroupedByAreaAndAddress) {
    // Write-only blocks: no reads follow the writes. Ports 10 and 30 share DM100.
    Start({{"DM", 100, 10, 1, false, true}, {"CIO", 10, 20, 1, false, true}, {"DM", 100, 30, 1, false, true},
           {"E3DM", 7, 40, 1, false, true}});
    Connect();
    SetPorts({{10, 5}, {20, 1}});
    SetPorts({{10, 6}});
    SetPorts({{99, 4}}); // not mapped: left out
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteRandom", "", 0, {}, {{"CIO", {{10, 1}}}, {"DM", {{100, 6}}}}}}));

    Forget();
    SetPorts({{30, 2}, {40, 9}});
    SetPorts({{10, 3}}); // after 30: the later request for DM100 wins
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteRandom", "", 0, {}, {{"DM", {{100, 3}}}, {"E3DM", {{7, 9}}}}}}));
    EXPECT_TRUE(log.Lines().empty());

    plc->Script("WriteRandom", {-1});
    SetPorts({{20, 0}});
    Cycle();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Write PLC Data Error (WriteDeviceRandom)! RetCode=-1"});
    EXPECT_TRUE(device->GetWarning());
    EXPECT_EQ(side->table.ErrorCode(kId), -1);
}

TEST_F(OmronCycle, AFailedBlockWriteDoesNotEndThePassAndAnUnmappedOneIsDroppedSilently) {
    Start({{"DM", 100, 10, 4, false, true}, {"CIO", 0, 20, 2, false, true}});
    Connect();
    plc->Script("WriteArea", {7, 0});
    SetBlock(10, {1, 2});
    SetBlock(500, {9}); // unmapped
    SetBlock(20, {3, 4});
    SetPorts({{12, 5}});
    Cycle();
    EXPECT_EQ(Writes(), (std::vector<PlcCall>{{"WriteArea", "DM00000100", 2, {1, 2}},
                                              {"WriteArea", "CIO00000000", 2, {3, 4}},
                                              {"WriteRandom", "", 0, {}, {{"DM", {{102, 5}}}}}}));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Write PLC Data Error (WriteDeviceBlock)! RetCode=7"});
    EXPECT_FALSE(device->GetWarning()) << "cleared by the writes after it";

    // The unmapped request alone: no call, no line, the warning as it was.
    Forget();
    plc->Script("WriteArea", {7});
    SetBlock(10, {1});
    Cycle();
    ASSERT_TRUE(device->GetWarning());
    Forget();
    SetBlock(500, {9});
    Cycle();
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(device->GetWarning());
}

TEST_F(OmronCycle, APlcOffAtStartIsTriedAgainEverySecondCycleWithoutAPause) {
    plc->SetResult("Open", -3);
    Start({{"DM", 0, 10, 1}});
    Cycle();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Setup", "Open"}));
    EXPECT_EQ(plc->Calls()[0].device, "CS1");
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{Line("Opening PLC: CS1", 5), Line("Error Code: -3", 5)}));
    ASSERT_TRUE(side->WaitStatuses(1));
    EXPECT_EQ(side->Statuses(), (std::vector<Status>{{0, 0, -1}})) << "through the component only, no cycle time";
    for (int attempt = 0; attempt < 3; ++attempt) {
        Forget();
        Cycle(); // down, and counted from 0: reopen at the next cycle
        EXPECT_FALSE(device->GetPlcOpen());
        Cycle();
        EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete", "Setup", "Open"}));
    }
    EXPECT_TRUE(sleeper->Sleeps().empty());
    ASSERT_TRUE(side->WaitStatuses(4));
    plc->SetResult("Open", 0);
    Cycle();
    Cycle();
    EXPECT_TRUE(device->GetConnected());
}

TEST_F(OmronCycle, TheStatusComesAtEveryOpenAndWhenMoreThanThirtySecondsHavePassed) {
    Start({{"DM", 0, 10, 1}});
    Connect();
    ASSERT_TRUE(side->WaitStatuses(1));
    Cycle(); // the first periodic status comes at once
    ASSERT_TRUE(side->WaitStatuses(2));
    Cycle(29999);
    Cycle(1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(side->Statuses().size(), 2u) << "30000 ms is not more than 30 s";
    Cycle(1);
    ASSERT_TRUE(side->WaitStatuses(3));
    EXPECT_EQ(side->Statuses().back(), (Status{1, 0, -1}));
}

TEST_F(OmronCycle, AfterAReopenTheRunOfReadFailuresGoesOn) {
    Start({{"DM", 100, 10, 2, true}, {"CIO", 5, 20, 1, true}},
          {{"Config", {{"T4", "2000"}, {"T5", "1500"}, {"T4AfterValue", "9"}}}});
    Connect();
    plc->SetResult("Read", -1);
    Cycle(1000);
    Cycle(1000);
    EXPECT_TRUE(device->GetConnected());
    log.Clear();
    Cycle(1000);
    EXPECT_FALSE(device->GetConnected());
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Read PLC Data Find Error Timeout T4 (ProcessDeviceBlocks) goto re-connect! Time=2000",
                                        "Re-set PLC Data to default value! Value=9"}))
        << "CIO00000005, read first, takes the link down";
    EXPECT_EQ(Value(10), 9) << "every OMRON port is a word port";
    EXPECT_EQ(Value(11), 9);
    EXPECT_EQ(Value(20), 9);

    // Reopened T5 later; the first failing read takes the link down at once. Its T4 line comes
    // 1.7 s after the first, while the link is still down: it is held back.
    Cycle(1501);
    Cycle(1);
    ASSERT_TRUE(device->GetConnected());
    log.Clear();
    Cycle(200);
    EXPECT_FALSE(device->GetConnected());
    EXPECT_EQ(log.Texts(), std::vector<std::string>{});

    // A first read that succeeds ends the run, and the outage with one line.
    Cycle(1501);
    Cycle(1);
    ASSERT_TRUE(device->GetConnected());
    plc->SetResult("Read", 0);
    log.Clear();
    Cycle(200);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"PLC link restored: " + deviceName +
                                                    ", down for 5.4 s (7 repeated lines not shown)"});
    plc->SetResult("Read", -1);
    log.Clear();
    Cycle(200);
    EXPECT_TRUE(device->GetConnected());
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Read PLC Data Error (ReadDeviceBlock)! RetCode=-1"}))
        << "a new outage: its first line goes out, the second block's equal line is held back";
}

TEST_F(OmronCycle, SlowCallsAreLoggedExceptRequestedReads) {
    Start({{"DM", 100, 10, 2, true}, {"DM", 200, 20, 2}, {"DM", 300, 30, 1, true, true}},
          {{"Config", {{"T1", "100"}, {"T2", "150"}, {"T3", "50"}}}});
    Connect();
    for (const char* op : {"WriteArea", "WriteRandom", "Read"}) plc->SetDuration(op, 151);
    SetBlock(20, {1, 2});
    SetPorts({{21, 3}});
    device->HandleBinaryGetRequest(nullptr, 30);
    Cycle();
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Write PLC Data Timeout T1 (WriteDeviceBlock)! Port=20 Time=151",
                               "Write PLC Data Timeout T2 (WriteDeviceRandom)!  Time=151",
                               "Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=10 Time=151",
                               "Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=20 Time=151",
                           }));
    EXPECT_EQ(plc->Calls().back(), (PlcCall{"Read", "DM00000300", 1})) << "read, but not timed";
}

TEST_F(OmronCycle, StopClosesTheLinkAndEndsTheCycle) {
    Start({{"DM", 100, 10, 1}});
    Connect();
    device->Stop();
    Cycle();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete"}));
    EXPECT_TRUE(device->GetStopped());
    EXPECT_FALSE(device->CycleEnabled());
}

class OmronStop : public OmronCycle, public ::testing::WithParamInterface<StopCase> {};

// A PLC that went silent over UDP makes each call wait out its reply time-out: once Stop is
// asked the pass reads nothing more and writes nothing after a failed write.
TEST_P(OmronStop, ThePassReadsNothingMoreAndEndsAtAFailedWrite) {
    const StopCase& c = GetParam();
    Start({{"DM", 100, 10, 4}, {"CIO", 0, 20, 2}});
    Connect();
    plc->Script("WriteArea", c.blockWrites);
    plc->During(c.stopDuring, [&] { device->Stop(); });
    SetBlock(10, {1, 2});
    SetBlock(20, {3});
    SetPorts({{12, 5}});
    device->HandleBinaryGetRequest(nullptr, 20);
    Cycle();
    EXPECT_EQ(plc->Ops(), c.ops);

    Forget();
    Cycle();
    EXPECT_EQ(plc->Ops(), (std::vector<std::string>{"Close", "Delete"}));
    EXPECT_TRUE(device->GetStopped());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OmronStop,
    ::testing::Values(StopCase{"WritesToAPlcThatAnswersStillGoOut", "WriteArea", {0, 0}, {"WriteArea", "WriteArea", "WriteRandom"}},
                      StopCase{"AFailedWriteEndsThePass", "WriteArea", {plc::kTimeout}, {"WriteArea"}},
                      StopCase{"TheReadInProgressIsTheLastCall", "Read", {}, {"WriteArea", "WriteArea", "WriteRandom", "Read"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
