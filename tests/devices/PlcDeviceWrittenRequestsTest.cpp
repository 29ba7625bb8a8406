// test-labels: tsan
// What an in-process device of either class has written to its equipment is not held against
// later requests: when the device ends, its next program on the same table does not write it a
// second time (requests taken and never written, or whose write failed, it does), and a block
// done with (written, failed, refused or dropped) on write-only ports, which no read
// publishes, leaves no mark that would refuse bit sets. A block request is written only to its own
// ports' words, each port with the newest value asked for it.
#include "tests/devices/PlcDeviceTestKit.h"

#include <gtest/gtest.h>

namespace {

using namespace devicetest;

struct Mx {
    using Device = JexOstrelDeviceMx;
    using Fake = FakeMxPlc;
    static constexpr const char* kType = "MX";
    static constexpr const char* kArea = "D";
    static constexpr const char* kOtherArea = "R";
    static constexpr const char* kBlockWrite = "WriteBlock";
    static std::vector<int32_t> Values(const PlcCall& write) { return write.values; }
};

struct Omron {
    using Device = JexOstrelDeviceOmron;
    using Fake = FakeOmronPlc;
    static constexpr const char* kType = "OMRON";
    static constexpr const char* kArea = "DM";
    static constexpr const char* kOtherArea = "HR";
    static constexpr const char* kBlockWrite = "WriteArea";
    static std::vector<int32_t> Values(const PlcCall& write) {
        std::vector<int32_t> values;
        for (const auto& [area, words] : write.groups)
            for (const auto& [address, value] : words) values.push_back(value);
        return values;
    }
};

template <class Class>
class PlcDeviceWritten : public CycleFixture<typename Class::Device, typename Class::Fake> {
protected:
    using Device = typename Class::Device;
    PlcDeviceWritten() : CycleFixture<Device, typename Class::Fake>(Class::kType) {}

    // A client's request, once the device has taken it.
    void Ask(int port, uint16_t value, bool writeOnly = false) {
        const int wakes = this->device->CycleWakes();
        ASSERT_TRUE(this->side->client.Request(port, value, writeOnly, true));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return this->device->CycleWakes() > wakes; }, 3s)) << port;
    }
    // The values of the random writes since the last Forget.
    std::vector<int32_t> Written() const {
        std::vector<int32_t> values;
        for (const PlcCall& write : this->plc->Calls("WriteRandom")) {
            const std::vector<int32_t> some = Class::Values(write);
            values.insert(values.end(), some.begin(), some.end());
        }
        return values;
    }
    int8_t Flag(int port) const { return this->side->client.SetFlag(port); }
};

using Classes = ::testing::Types<Mx, Omron>;
TYPED_TEST_SUITE(PlcDeviceWritten, Classes);

TYPED_TEST(PlcDeviceWritten, WhatTheEquipmentTookIsNotWrittenAgainByTheNextProgram) {
    namespace pt = ostrel::port_table;
    constexpr int kWriteOnly = 10, kEchoed = 11, kFailed = 12, kUnwritten = 13, kProbe = 14;
    const std::string area = TypeParam::kArea;
    this->Start({{area, 100, kWriteOnly, 1, false, true},
                 {area, 101, kEchoed, 1},
                 {area, 102, kFailed, 1},
                 {area, 103, kUnwritten, 1},
                 {area, 104, kProbe, 1}});
    this->Connect();

    // Written: a write-only port (no read completes it for 1000 ms) and a port whose read does
    // not show the value yet (the equipment acted on it and cleared it, say).
    this->Ask(kWriteOnly, 7, true);
    this->Ask(kEchoed, 8);
    this->Cycle();
    EXPECT_EQ(this->Written(), (std::vector<int32_t>{7, 8}));
    // A write that fails, and a request taken but not written before the end.
    this->plc->Script("WriteRandom", {-1});
    this->Ask(kFailed, 9);
    this->Cycle();
    this->Ask(kUnwritten, 6);
    for (int port : {kWriteOnly, kEchoed, kFailed, kUnwritten}) EXPECT_EQ(this->Flag(port), pt::kFlagTaken) << port;

    this->device.reset();
    EXPECT_EQ(this->Flag(kWriteOnly), pt::kFlagIdle);
    EXPECT_EQ(this->Value(kWriteOnly), 7);
    EXPECT_EQ(this->Flag(kEchoed), pt::kFlagIdle) << "its value is the next read's";
    EXPECT_EQ(this->Flag(kFailed), pt::kFlagTaken);
    EXPECT_EQ(this->Flag(kUnwritten), pt::kFlagTaken);

    // The next program takes the two left, with a new request that shows its first take done.
    this->device = std::make_unique<typename TypeParam::Device>(
        FakeSeams<typename TypeParam::Device, typename TypeParam::Fake>(this->plc, this->sleeper, this->log));
    this->device->Open(this->files.IniPath(), this->files.XmlPath());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return this->device->GetAttached(); }, 3s));
    this->Connect();
    this->Ask(kProbe, 1);
    this->Cycle();
    EXPECT_EQ(this->Written(), (std::vector<int32_t>{9, 6, 1}));
}

TYPED_TEST(PlcDeviceWritten, ABlockRequestDoneWithLeavesNoMarkOnItsWriteOnlyPorts) {
    namespace pt = ostrel::port_table;
    this->Start({{TypeParam::kArea, 100, 10, 2, false, true}, {TypeParam::kArea, 900, 12, 1, false, true}});
    this->Connect();
    // As a client's block write leaves the ports: marked, the values shown at once.
    const uint8_t bytes[] = {1, 0, 2, 0, 3, 0};
    auto ask = [&](int port, int words) {
        ASSERT_TRUE(this->side->client.MarkBlockWrite(port, words, bytes));
        std::vector<uint16_t> values = {1, 2, 3};
        values.resize(static_cast<size_t>(words));
        this->SetBlock(port, values);
    };
    struct Case {
        const char* name;
        int port, words;
        std::vector<int32_t> script; // the block write's results
        size_t writes;
    };
    // Written, failed, or refused (12 follows 11 but not its address): none is tried again, so
    // no mark of theirs may stay; left, it would refuse every bit set there for good.
    const Case cases[] = {
        {"written", 10, 2, {}, 1},
        {"failed", 10, 2, {-1}, 1},
        {"refused", 10, 3, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->Forget();
        this->plc->Script(TypeParam::kBlockWrite, c.script);
        ask(c.port, c.words);
        this->Cycle();
        EXPECT_EQ(this->plc->Calls(TypeParam::kBlockWrite).size(), c.writes);
        for (int port = c.port; port < c.port + c.words; ++port) EXPECT_EQ(this->Flag(port), pt::kFlagIdle) << port;
        EXPECT_EQ(this->Value(11), 2);
    }

    // After Stop a block is dropped unwritten.
    this->device->Stop();
    ask(10, 2);
    EXPECT_EQ(this->Flag(10), pt::kFlagIdle);
    EXPECT_EQ(this->Flag(11), pt::kFlagIdle);
}

// Two block requests at one port before the cycle writes them: each port gets the newest value
// asked for it, so a shorter block over a longer one keeps the longer one's other words.
TYPED_TEST(PlcDeviceWritten, TwoBlocksAtOnePortBeforeAWriteGiveEachPortItsNewestValue) {
    this->Start({{TypeParam::kArea, 100, 10, 3, false, true}});
    this->Connect();
    struct Case {
        const char* name;
        std::vector<uint16_t> first, second, written;
    };
    const Case cases[] = {
        {"shorter over longer", {1, 2, 3}, {9}, {9, 2, 3}},
        {"longer over shorter", {9}, {1, 2, 3}, {1, 2, 3}},
        {"as long", {1, 2}, {7, 8}, {7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->Forget();
        this->SetBlock(10, c.first);
        this->SetBlock(10, c.second);
        this->Cycle();
        const auto writes = this->plc->Calls(TypeParam::kBlockWrite);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].values, std::vector<int32_t>(c.written.begin(), c.written.end()));
    }
}

// A single-port request and a block write over its port travel apart (the table, the bus) and
// can reach the device in either order; the equipment ends with the one asked last. A request
// the device took before the block was asked is dropped; one asked after it follows it.
TYPED_TEST(PlcDeviceWritten, ARequestAndABlockOverItsPortLeaveTheEquipmentWithTheOneAskedLast) {
    namespace pt = ostrel::port_table;
    this->Start({{TypeParam::kArea, 100, 10, 3}});
    this->Connect();
    const std::vector<uint16_t> block = {1, 2, 3};
    const std::string bytes = WordBytes(block);
    auto askBlock = [&] { ASSERT_TRUE(this->side->client.MarkBlockWrite(10, 3, std::span(Bytes(bytes), bytes.size()))); };
    struct Case {
        const char* name;
        int port;
        bool blockLast;
    };
    const Case cases[] = {
        {"request, then block over it", 11, true},
        {"request, then block at it", 10, true},
        {"block over it, then request taken before the block arrives", 11, false},
        {"block at it, then request taken before the block arrives", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->Forget();
        if (c.blockLast) {
            this->Ask(c.port, 7);
            askBlock();
        } else {
            askBlock();
            this->Ask(c.port, 7);
        }
        this->SetBlock(10, block);
        this->Cycle();
        std::vector<std::string> ops;
        for (const PlcCall& call : this->plc->Calls({TypeParam::kBlockWrite, "WriteRandom"})) ops.push_back(call.op);
        if (c.blockLast) {
            EXPECT_EQ(ops, std::vector<std::string>{TypeParam::kBlockWrite});
        } else {
            EXPECT_EQ(ops, (std::vector<std::string>{TypeParam::kBlockWrite, "WriteRandom"}));
            EXPECT_EQ(this->Written(), std::vector<int32_t>{7});
        }
        // A read of what the equipment now holds completes everything asked.
        ostrel::PortValueMap read = {{10, 1}, {11, 2}, {12, 3}};
        if (!c.blockLast) read[c.port] = 7;
        this->side->client.Publish(read, 0, ostrel::PublishRule::Device);
        for (int port = 10; port < 13; ++port) ASSERT_EQ(this->Flag(port), pt::kFlagIdle) << port;
    }
}

// A block that runs over blocks of the block file goes out as one write only while its ports map
// to the words after its first port's, all outputs of one area; otherwise it is refused, and no
// word that is not one of its ports' is written.
TYPED_TEST(PlcDeviceWritten, ABlockIsWrittenOnlyWhereItsPortsMapToTheWordsAfterItsFirstPort) {
    const std::string area = TypeParam::kArea;
    this->Start({{area, 100, 10, 5, false, true},                       // ports 10-14: words 100-104
                 {area, 105, 15, 2, false, true},                       // 15-16: 105-106, right after
                 {area, 900, 17, 2, false, true},                       // 17-18: 900-901
                 {area, 902, 19, 1, true},                              // 19: 902, an input
                 {area, 910, 22, 2, false, true},                       // 22-23: 910-911, 24 unmapped
                 {area, 920, 25, 1, false, true},                       // 25: 920
                 {TypeParam::kOtherArea, 921, 26, 1, false, true}});    // 26: 921 of another area
    this->Connect();
    struct Case {
        const char* name;
        int port;
        int words;
        int address; // of the one write; -1: refused
    };
    const Case cases[] = {
        {"inside one block", 10, 5, 100},
        {"over two blocks whose words follow", 13, 4, 103},
        {"over two blocks whose words do not follow", 15, 3, -1},
        {"into an input", 17, 3, -1},
        {"into an unmapped port", 22, 3, -1},
        {"into another area", 25, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->Forget();
        std::vector<uint16_t> values;
        for (int i = 0; i < c.words; ++i) values.push_back(static_cast<uint16_t>(100 * c.port + i));
        this->SetBlock(c.port, values);
        this->Cycle();
        if (c.address < 0) {
            EXPECT_TRUE(this->plc->Calls(TypeParam::kBlockWrite).empty());
            EXPECT_EQ(this->log.Texts(), std::vector<std::string>{"Write PLC Data Error (WriteDeviceBlock)! RetCode=-1"});
        } else {
            const std::vector<int32_t> written(values.begin(), values.end());
            EXPECT_EQ(this->plc->Calls(TypeParam::kBlockWrite),
                      (std::vector<PlcCall>{{TypeParam::kBlockWrite, PlcDeviceText(area, c.address, false), c.words, written}}));
            EXPECT_TRUE(this->log.Texts().empty());
        }
    }
}

} // namespace
