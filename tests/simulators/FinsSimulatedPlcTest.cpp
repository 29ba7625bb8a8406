/*
 * Tests the FINS simulated PLC in process. Ask encodes each request as a command frame, passes it
 * to Handle and decodes the reply, and it also checks that the reply echoes the request's SID,
 * destination node and command. The tests cover the memory areas of each family, a write and read
 * at the top of the address range, the controller status, and refused requests that must return
 * their end codes with no data and leave memory unchanged.
 */
#include "tools/simulators/FinsSimulatedPlc.h"

#include <gtest/gtest.h>

namespace {

using namespace plc;
using Bytes = std::vector<uint8_t>;

// The request header is given node 5 and SID 0x42, and those are the values the checks below
// expect back.
FinsResponseFrame Ask(FinsSimulatedPlc& plc, uint16_t command, const Bytes& parameters) {
    const Bytes request = EncodeFinsCommand({FinsRequestHeader({0, 1, 0}, 5, 0x42), command, parameters});
    Bytes reply;
    FinsResponseFrame response;
    EXPECT_TRUE(plc.Handle(request.data(), request.size(), &reply));
    EXPECT_TRUE(DecodeFinsResponse(reply.data(), reply.size(), &response));
    EXPECT_EQ(response.header.sid, 0x42);
    EXPECT_EQ(response.header.destination.node, 5);
    EXPECT_EQ(response.command, command);
    return response;
}

TEST(FinsSimulatedPlc, FamiliesHaveTheirAreas) {
    FinsSimulatedPlc cs1(SysmacFamily::kCS1, 1);
    // CS1 has these areas; the areas CV has, from 0x80 to 0x97, are missing from it, and so is
    // 0xB4.
    for (uint8_t area : {0xB0, 0xB3, 0x82, 0x89, 0xA0, 0xAF}) EXPECT_TRUE(cs1.HasArea(area)) << int(area);
    for (uint8_t area : {0x80, 0x81, 0x90, 0xB4}) EXPECT_FALSE(cs1.HasArea(area)) << int(area);
    FinsSimulatedPlc cv(SysmacFamily::kCV, 1);
    for (uint8_t area : {0x80, 0x81, 0x82, 0x90, 0x97}) EXPECT_TRUE(cv.HasArea(area)) << int(area);
    for (uint8_t area : {0x98, 0xA0, 0xAA, 0xB0}) EXPECT_FALSE(cv.HasArea(area)) << int(area);
}

TEST(FinsSimulatedPlc, WritesReadsAndReportsItsStatus) {
    FinsSimulatedPlc plc(SysmacFamily::kCS1, 5);
    const uint16_t words[3] = {1, 0xFFFF, 0x1234};
    // Three words starting at 65533 fill 65533 through 65535, ending exactly at the last address,
    // so the write is accepted.
    EXPECT_EQ(Ask(plc, kFinsMemoryAreaWrite, FinsWriteParameters(0x82, 65533, words, 3)).endCode, 0);
    EXPECT_EQ(plc.Word(0x82, 65535), 0x1234);
    const FinsResponseFrame read = Ask(plc, kFinsMemoryAreaRead, FinsReadParameters(0x82, 65533, 3));
    EXPECT_EQ(read.endCode, 0);
    // Read data comes back high byte first: 0x0001 becomes 00 01, and 0x1234 becomes 12 34.
    EXPECT_EQ(read.data, (Bytes{0x00, 0x01, 0xFF, 0xFF, 0x12, 0x34}));
    const FinsResponseFrame status = Ask(plc, kFinsControllerStatusRead, {});
    ASSERT_EQ(status.data.size(), kFinsControllerStatusSize);
    // The first status byte is the status value the PLC was built with, 5 here.
    EXPECT_EQ(status.data[0], 5);
}

// The controller status's mode agrees with its status byte: RUN (04) while bit 0 says the
// program runs, PROGRAM (00) while it is stopped.
TEST(FinsSimulatedPlc, ControllerStatusGivesTheModeThatGoesWithItsStatus) {
    // Only bit 0 decides the mode; 0x81 and 0x80 show that a set bit 7 does not change it.
    const struct {
        uint8_t status;
        uint8_t mode;
    } cases[] = {{0x01, 0x04}, {0x00, 0x00}, {0x81, 0x04}, {0x80, 0x00}};
    for (const auto& c : cases) {
        FinsSimulatedPlc plc(SysmacFamily::kCS1, c.status);
        const FinsResponseFrame reply = Ask(plc, kFinsControllerStatusRead, {});
        EXPECT_EQ(reply.endCode, 0);
        ASSERT_EQ(reply.data.size(), kFinsControllerStatusSize);
        EXPECT_EQ(reply.data[0], c.status);
        EXPECT_EQ(reply.data[1], c.mode) << "status " << int(c.status);
    }
}

TEST(FinsSimulatedPlc, RefusedRequestsGetTheirEndCodesAndChangeNothing) {
    FinsSimulatedPlc plc(SysmacFamily::kC, 1);
    const uint16_t word = 7;
    Bytes longWrite = FinsWriteParameters(0x82, 0, &word, 1);
    // longWrite carries one data byte more than its word count needs, and shortWrite carries one
    // byte fewer.
    longWrite.push_back(0);
    Bytes shortWrite = FinsWriteParameters(0x82, 0, &word, 1);
    shortWrite.pop_back();
    struct Case {
        const char* name;
        uint16_t command;
        Bytes parameters;
        uint16_t endCode;
    };
    const Case cases[] = {
        {"area of another family", kFinsMemoryAreaRead, FinsReadParameters(0xB0, 0, 1), kFinsEndNoSuchArea},
        {"past the last word", kFinsMemoryAreaRead, FinsReadParameters(0x82, 65535, 2), kFinsEndAddressRange},
        {"more than one frame carries", kFinsMemoryAreaRead, FinsReadParameters(0x82, 0, 1000), kFinsEndAddressRange},
        {"no words", kFinsMemoryAreaRead, FinsReadParameters(0x82, 0, 0), kFinsEndAddressRange},
        {"a bit address", kFinsMemoryAreaRead, {0x82, 0, 0, 3, 0, 1}, kFinsEndAddressRange},
        {"parameters cut short", kFinsMemoryAreaRead, {0x82, 0, 0, 0, 0}, kFinsEndCommandTooShort},
        {"write data cut short", kFinsMemoryAreaWrite, shortWrite, kFinsEndCommandTooShort},
        {"write data too long", kFinsMemoryAreaWrite, longWrite, 0x1001},
        {"unknown command", 0x0401, {}, kFinsEndUndefinedCommand},
    };
    for (const Case& c : cases) {
        const FinsResponseFrame response = Ask(plc, c.command, c.parameters);
        EXPECT_EQ(response.endCode, c.endCode) << c.name;
        EXPECT_TRUE(response.data.empty()) << c.name;
    }
    // Both refused writes targeted word 0 with the value 7, yet it still holds 0.
    EXPECT_EQ(plc.Word(0x82, 0), 0);

    // Bytes that are no command frame get no response at all.
    Bytes reply;
    // Eleven bytes are too few for a command frame, so Handle returns false.
    const Bytes tooShort = {0x80, 0, 2, 0, 1, 0, 0, 5, 0, 1, 0x01};
    EXPECT_FALSE(plc.Handle(tooShort.data(), tooShort.size(), &reply));
}

} // namespace
