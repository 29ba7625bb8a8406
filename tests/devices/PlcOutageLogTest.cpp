// The lines of a PLC device while its link is down: each distinct line once, then at most once
// every 10 s with the number of times it came; one line when the link is back; a bounded
// memory of the lines however many distinct ones come.
#include "devices/PlcOutageLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Sent {
    std::string logName, text;
    int level;
    bool operator==(const Sent&) const = default;
};

class PlcOutageLogTest : public ::testing::Test {
protected:
    std::vector<Sent> sent;
    PlcOutageLog log{[this](const std::string& logName, const std::string& text, int level) {
        sent.push_back({logName, text, level});
    }};
    void Line(const std::string& text, int64_t at, const std::string& key = {}, int level = 3,
              const std::string& logName = "S_DEV") {
        log.Line(logName, text, level, key.empty() ? text : key, at);
    }
};

TEST_F(PlcOutageLogTest, WhileTheLinkIsUpEveryLineGoesOut) {
    for (int64_t at : {0, 1, 2}) Line("Write PLC Data Error (WriteDeviceRandom)! RetCode=5", at);
    EXPECT_EQ(sent.size(), 3u);
    log.LinkUp("S_DEV", "DEV", 3);
    EXPECT_EQ(sent.size(), 3u) << "it was never down";
}

TEST_F(PlcOutageLogTest, WhileDownEachLineOnceThenEvery10SecondsWithItsCount) {
    const std::string read = "Read PLC Data Error (ReadDeviceBlock)! RetCode=-2";
    const std::string t4 = "Read PLC Data Find Error Timeout T4 (ProcessDeviceBlocks) goto re-connect! Time=";
    log.LinkDown(1000);
    EXPECT_TRUE(log.IsDown());
    for (int64_t at = 1000; at < 11000; at += 250) Line(read, at);            // 40 times
    Line(t4 + "1000", 2000, t4);
    Line(t4 + "3500", 4500, t4);                                               // held: the same line
    Line("Opening PLC: QJ71E71", 2000, {}, 5);
    Line("Opening PLC: QJ71E71", 2000, {}, 5, "IOServerLog");                  // another log
    Line("Read PLC Data Error (ReadDeviceBlock)! RetCode=-3", 2500);            // another code
    Line(read, 11000);                                                         // 10 s after the first
    Line(read, 11250);
    Line(t4 + "12000", 13000, t4);                                             // 11 s after the first
    const std::vector<Sent> expected = {
        {"S_DEV", read, 3},
        {"S_DEV", t4 + "1000", 3},
        {"S_DEV", "Opening PLC: QJ71E71", 5},
        {"IOServerLog", "Opening PLC: QJ71E71", 5},
        {"S_DEV", "Read PLC Data Error (ReadDeviceBlock)! RetCode=-3", 3},
        {"S_DEV", read + " (40 times in 10.0 s)", 3},
        {"S_DEV", t4 + "12000 (2 times in 11.0 s)", 3},
    };
    EXPECT_EQ(sent, expected);

    // Back: one line with the time down and what was held back (39 + 1 + 1 lines).
    sent.clear();
    log.LinkUp("S_DEV", "MX01", 69230);
    EXPECT_EQ(sent, (std::vector<Sent>{{"S_DEV", "PLC link restored: MX01, down for 68.2 s (41 repeated lines not shown)", 3}}));
    EXPECT_FALSE(log.IsDown());
    log.LinkUp("S_DEV", "MX01", 70000);
    EXPECT_EQ(sent.size(), 1u) << "one line per outage";

    // Up again: repeats go out; the next outage starts afresh.
    Line(read, 70000);
    Line(read, 70001);
    log.LinkDown(71000);
    log.LinkDown(72000); // still the same outage
    Line(read, 72000);
    Line(read, 72001);
    log.LinkUp("S_DEV", "MX01", 73500);
    EXPECT_EQ(sent, (std::vector<Sent>{{"S_DEV", "PLC link restored: MX01, down for 68.2 s (41 repeated lines not shown)", 3},
                                       {"S_DEV", read, 3},
                                       {"S_DEV", read, 3},
                                       {"S_DEV", read, 3},
                                       {"S_DEV", "PLC link restored: MX01, down for 2.5 s (1 repeated lines not shown)", 3}}));
}

TEST_F(PlcOutageLogTest, HoweverManyDistinctLinesComeTheLinesKeptStayBounded) {
    const std::string read = "Read PLC Data Error (ReadDeviceBlock)! RetCode=-4";
    log.LinkDown(0);
    Line(read, 0);
    Line(read, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(log.LinesKept(), 1u);

    // Lines whose text follows what clients send: each is a line of its own and goes out.
    size_t most = 0;
    for (int port = 0; port < 3 * static_cast<int>(PlcOutageLog::kMaxLines); ++port) {
        Line("Binary Set Request dropped! Port=" + std::to_string(port) + " WordLength=0", 2);
        most = std::max(most, log.LinesKept());
    }
    EXPECT_LE(most, PlcOutageLog::kMaxLines);
    EXPECT_EQ(sent.size(), 1 + 3 * PlcOutageLog::kMaxLines);

    // The repeated line goes out once more at most, then repeats as before.
    sent.clear();
    for (int64_t at : {3, 4, 5}) Line(read, at);
    Line(read, 10003);
    EXPECT_EQ(sent, (std::vector<Sent>{{"S_DEV", read, 3}, {"S_DEV", read + " (3 times in 10.0 s)", 3}}));
    log.LinkUp("S_DEV", "DEV", 10004);
    EXPECT_EQ(sent.back().text, "PLC link restored: DEV, down for 10.0 s (3 repeated lines not shown)");
    EXPECT_EQ(log.LinesKept(), 0u);
}

TEST_F(PlcOutageLogTest, AWrappedTickCountsAsTimePassed) {
    log.LinkDown(4294967000);
    Line("Error Code: -2", 4294967000, {}, 5);
    Line("Error Code: -2", 100, {}, 5); // the 32-bit tick wrapped
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, "Error Code: -2 (1 time in 10.0 s)");
    log.LinkUp("S_DEV", "DEV", 200); // 296 ms up to the wrap, 200 after it
    EXPECT_EQ(sent.back().text, "PLC link restored: DEV, down for 0.4 s");
}

} // namespace
