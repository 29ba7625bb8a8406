/*
 * Tests PlcSimulatorFaults. Parse removes the options it knows from args and leaves the others in
 * their order; on a malformed value it fails with a message. EndCodeFor then says whether a
 * request's range meets a configured fault range, and RequestLine prints the request bytes as hex.
 */
#include "tools/simulators/PlcSimulatorFaults.h"

#include <gtest/gtest.h>

namespace {

using plc::PlcSimulatorFaults;

TEST(PlcSimulatorFaults, TakesItsOptionsAndLeavesTheOthersInOrder) {
    std::vector<std::string> args = {"--port", "0", "--delay-ms", "250", "--truncate", "--limits", "QnA",
                                     "--end-code", "D:100-0x1FF=C056", "--end-code", "M:5-5=0xc05b",
                                     "--close-after", "3", "--log"};
    PlcSimulatorFaults faults;
    std::string error;
    ASSERT_TRUE(faults.Parse(args, &error)) << error;
    // Only the options that PlcSimulatorFaults does not know are left.
    EXPECT_EQ(args, (std::vector<std::string>{"--port", "0", "--limits", "QnA"}));
    EXPECT_EQ(faults.DelayMs(), 250);
    EXPECT_TRUE(faults.Truncate());
    EXPECT_TRUE(faults.LogRequests());
    EXPECT_EQ(faults.CloseAfter(), std::optional<uint64_t>(3));

    // A range matches every request that meets it, at either end or across it.
    EXPECT_EQ(faults.EndCodeFor("D", 90, 11), std::optional<uint32_t>(0xC056));
    EXPECT_EQ(faults.EndCodeFor("D", 0x1FF, 1), std::optional<uint32_t>(0xC056));
    EXPECT_EQ(faults.EndCodeFor("D", 0, 1000), std::optional<uint32_t>(0xC056));
    EXPECT_EQ(faults.EndCodeFor("D", 90, 10), std::nullopt);
    EXPECT_EQ(faults.EndCodeFor("D", 0x200, 5), std::nullopt);
    EXPECT_EQ(faults.EndCodeFor("M", 5, 1), std::optional<uint32_t>(0xC05B));
    // Device names must match whole, so "DM" does not match "D". A request of zero points never
    // matches.
    EXPECT_EQ(faults.EndCodeFor("DM", 100, 1), std::nullopt);
    EXPECT_EQ(faults.EndCodeFor("D", 100, 0), std::nullopt);
}

TEST(PlcSimulatorFaults, NoOptionsMeansNoFaults) {
    std::vector<std::string> args;
    PlcSimulatorFaults faults;
    std::string error;
    ASSERT_TRUE(faults.Parse(args, &error));
    EXPECT_EQ(faults.DelayMs(), 0);
    EXPECT_FALSE(faults.Truncate());
    EXPECT_FALSE(faults.LogRequests());
    EXPECT_EQ(faults.CloseAfter(), std::nullopt);
    EXPECT_EQ(faults.EndCodeFor("D", 0, 65536), std::nullopt);
}

TEST(PlcSimulatorFaults, RefusesValuesThatAreNoNumbers) {
    // Each case is refused: a missing value, text, a negative count, no colon, a range that runs
    // downward, an empty device, a code that is not hex, and a missing "=code".
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--delay-ms"}, {"--delay-ms", "abc"}, {"--close-after", "-1"}, {"--end-code", "D100=C056"},
             {"--end-code", "D:200-100=C056"}, {"--end-code", ":1-2=C056"}, {"--end-code", "D:1-2=XYZ"},
             {"--end-code", "D:1-2"}}) {
        PlcSimulatorFaults faults;
        std::string error;
        EXPECT_FALSE(faults.Parse(args, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlcSimulatorFaults, RequestLineShowsEveryByteInHex) {
    const uint8_t bytes[] = {0x50, 0x00, 0xFF, 0x0A};
    // Each byte is written as two uppercase hex digits, separated by single spaces.
    EXPECT_EQ(PlcSimulatorFaults::RequestLine(bytes), "REQUEST 50 00 FF 0A");
}

} // namespace
