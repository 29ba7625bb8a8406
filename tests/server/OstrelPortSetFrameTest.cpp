// "PortSetRequest" frames written and read without the item tree: the bytes must be exactly those
// of framing the tree OstrelPortSetRequest builds, and reading must give what decoding the tree
// gives, or leave the payload to the decoder.
#include "common/JexXmlItem.h"
#include "server/OstrelPortFilter.h"
#include "server/OstrelPortSetFrame.h"
#include "server/OstrelPortSetRequest.h"
#include "tests/server/LinkFrameTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using linktest::Bytes;

Bytes BytesOf(const OstrelEncodedFrame::Shared& frame) {
    if (!frame) return {};
    return Bytes(frame->Bytes(), frame->Bytes() + frame->Size());
}

// Every port from first, step apart, count of them, with values that use all 16 bits.
OstrelTablePortValues Ports(int first, int step, int count) {
    OstrelTablePortValues values;
    for (int i = 0; i < count; ++i) values[first + i * step] = (i * 7919) & 0xFFFF;
    return values;
}

TEST(OstrelPortSetFrameTest, TheLayoutComesFromTheTemplate) {
    EXPECT_TRUE(OstrelPortSetFrame().Usable());
}

// Table values as the links send them: the frame written straight from the values is the frame
// of the item tree built from them.
TEST(OstrelPortSetFrameTest, WrittenStraightFromTableValuesItIsTheFrameOfTheItemTree) {
    const OstrelPortSetFrame frames;
    const OstrelPortSetRequest builder;
    OstrelPortFilter filter;
    filter.Add({3, 5, 40, 99999, 100000});
    const OstrelTablePortValues changes = {{1, 9}, {3, 0x12345}, {5, 0}, {40, 65535}, {99999, 2}};
    struct Case {
        std::string name;
        OstrelTablePortValues values;          // what the caller hands over
        OstrelTablePortValues expectedEntries; // what the message must carry
        OstrelEncodedFrame::Shared frame;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, const OstrelTablePortValues& values) {
        cases.push_back({std::move(name), values, values, frames.EncodeTableValues(values)});
    };
    add("empty", {});
    add("one", {{100, 5}});
    add("many", Ports(0, 3, 1000));
    add("255 entries: one length byte", Ports(10, 1, 255));
    add("256 entries: two length bytes", Ports(10, 1, 256));
    add("65535 entries", Ports(0, 1, 65535));
    add("65536 entries: three length bytes", Ports(0, 1, 65536));
    add("large: the whole table", Ports(0, 1, 100000));
    add("ports outside the table, values above 16 bits", {{-5, 1}, {0, 0x1FFFF}, {99999, -1}, {100000, 3}, {1 << 30, 4}});
    // A sub-server's peers get the ports of its channels only.
    cases.push_back({"filtered per peer", changes, filter.Keep(changes),
                     frames.Encode(changes.size(), [&](OstrelPortSetFrame::EntryWriter& put) {
                         filter.ForEachKept(changes, [&](int port, int value) { OstrelPortSetFrame::PutTableValue(put, port, value); });
                     })});
    OstrelPortFilter none;
    none.ServeNone();
    cases.push_back({"a filter that keeps nothing", changes, {},
                     frames.Encode(changes.size(), [&](OstrelPortSetFrame::EntryWriter& put) {
                         none.ForEachKept(changes, [&](int port, int value) { OstrelPortSetFrame::PutTableValue(put, port, value); });
                     })});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.frame);
        const Bytes tree = linktest::FrameOf(builder.BuildTableValues(c.expectedEntries));
        ASSERT_FALSE(tree.empty());
        EXPECT_EQ(BytesOf(c.frame), tree);
    }
}

TEST(OstrelPortSetFrameTest, PortAndValueAreWrittenAsTheyComeWhenGivenRaw) {
    const OstrelPortSetFrame frames;
    const OstrelPortValues values = {{0, 0}, {7, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    const auto frame = frames.Encode(values.size(), [&](OstrelPortSetFrame::EntryWriter& put) {
        for (const auto& [port, value] : values) put(port, value);
    });
    EXPECT_EQ(BytesOf(frame), linktest::FrameOf(OstrelPortSetRequest().Build(values)));
}

TEST(OstrelPortSetFrameTest, TheExampleRequestIsTheSameNinetyNineBytes) {
    const Bytes example = linktest::FromHex(
        "ff 5e 00 00 00 0e 50 6f 72 74 53 65 74 52 65 71 75 65 73 74 | 07 4d 65 73 73 61 67 65 00 01 02 | "
        "04 4e 61 6d 65 00 41 0e 50 6f 72 74 53 65 74 52 65 71 75 65 73 74 | "
        "0b 50 6f 72 74 53 65 74 4c 69 73 74 00 01 01 | 04 50 6f 72 74 00 01 02 | 02 49 44 00 b1 04 64 00 00 00 | "
        "05 56 61 6c 75 65 00 b1 04 05 00 00 00");
    EXPECT_EQ(BytesOf(OstrelPortSetFrame().EncodeTableValues(OstrelTablePortValues{{100, 5}})), example);
}

TEST(OstrelPortSetFrameTest, AFrameThatWouldPassTheCapIsNotWritten) {
    const OstrelPortSetFrame frames;
    // 16 MiB of 31-byte entries is about 541,000 of them.
    const auto frame = frames.Encode(600000, [](OstrelPortSetFrame::EntryWriter& put) {
        for (uint32_t port = 0; port < 600000; ++port) put(port, 1);
    });
    EXPECT_FALSE(frame);
}

// The payload of a frame: the bytes after the marker and N.
Bytes PayloadOf(const Bytes& frame) { return Bytes(frame.begin() + 5, frame.end()); }

// What the reader would get: the entries read straight from the bytes, or nullopt when it
// leaves them to the decoder.
std::optional<std::vector<std::pair<uint32_t, uint32_t>>> ReadStraight(const Bytes& payload) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    const Bytes exact = payload; // a buffer of exactly the payload's size
    if (!OstrelPortSetFrame().Read(exact.data(), exact.size(), [&](uint32_t port, uint32_t value) {
            entries.emplace_back(port, value);
        }))
        return std::nullopt;
    return entries;
}

// What the decoder gives for the same payload: nullopt when it is not a "PortSetRequest".
std::optional<OstrelPortValues> ReadByTheTree(const Bytes& payload) {
    if (payload.empty() || payload[0] >= payload.size()) return std::nullopt;
    JexXmlItem message;
    if (!linktest::Decode(payload, message, nullptr, 1 + payload[0])) return std::nullopt;
    if (!OstrelPortSetRequest::IsPortSetRequest(message)) return std::nullopt;
    return OstrelPortSetRequest::Read(message);
}

OstrelPortValues AsMap(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    OstrelPortValues values;
    for (const auto& [port, value] : entries) values[port] = value;
    return values;
}

TEST(OstrelPortSetFrameTest, ReadingStraightFromTheBytesGivesWhatTheDecodedTreeGives) {
    const OstrelPortSetRequest builder;
    std::vector<std::pair<std::string, Bytes>> payloads;
    auto add = [&](std::string name, const OstrelPortValues& values) {
        payloads.emplace_back(std::move(name), PayloadOf(linktest::FrameOf(builder.Build(values))));
    };
    add("empty", {});
    add("one", {{100, 5}});
    add("raw numbers", {{0xFFFFFFFFu, 0x12345678u}, {100000, 1}});
    add("the whole table", [] {
        OstrelPortValues values;
        for (uint32_t port = 0; port < 100000; ++port) values[port] = port & 0xFFFF;
        return values;
    }());
    // Two entries for one port: the later one counts, in both.
    JexXmlItem twice = builder.Build({{5, 1}, {6, 2}, {7, 3}});
    twice.Item("PortSetList").GetItem(2).Item("ID").SetU4Value(5);
    payloads.emplace_back("a port twice", PayloadOf(linktest::FrameOf(twice)));
    // Bytes after the message are ignored by both.
    Bytes trailing = PayloadOf(linktest::FrameOf(builder.Build({{1, 2}})));
    trailing.insert(trailing.end(), {0xAA, 0xBB});
    payloads.emplace_back("bytes after the message", trailing);
    // Another name in the frame header: the item decides.
    Bytes renamed = PayloadOf(linktest::FrameOf(builder.Build({{1, 2}})));
    renamed[1] = 'X';
    payloads.emplace_back("another frame name", renamed);

    for (const auto& [name, payload] : payloads) {
        SCOPED_TRACE(name);
        const auto straight = ReadStraight(payload);
        const auto tree = ReadByTheTree(payload);
        ASSERT_TRUE(straight.has_value());
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(AsMap(*straight), *tree);
    }
}

TEST(OstrelPortSetFrameTest, AnyOtherLayoutIsLeftToTheDecoder) {
    const OstrelPortSetRequest builder;
    const auto build = [&](auto change) {
        JexXmlItem message = builder.Build({{10, 1}, {11, 2}});
        change(message);
        return PayloadOf(linktest::FrameOf(message));
    };
    std::vector<std::pair<std::string, Bytes>> payloads = {
        {"an attribute on an entry", build([](JexXmlItem& m) { m.Item("PortSetList").GetItem(1).SetAttribute("A", "1"); })},
        {"a value of another type", build([](JexXmlItem& m) { m.Item("PortSetList").GetItem(0).Item("Value").SetI4(0, 3); })},
        {"an entry with a third item", build([](JexXmlItem& m) { m.Item("PortSetList").GetItem(0).GetOrAddItem("X").SetU4Value(1); })},
        {"another entry tag", build([](JexXmlItem& m) { m.Item("PortSetList").GetItem(1).SetTagName("P"); })},
        {"another message name", build([](JexXmlItem& m) { m.Item("Name").SetString("BinarySetRequest"); })},
        {"a third item in the message", build([](JexXmlItem& m) { m.GetOrAddItem("Extra").SetU4Value(1); })},
    };
    // Cut short: the list promises more entries than follow.
    Bytes cut = PayloadOf(linktest::FrameOf(builder.Build({{10, 1}, {11, 2}})));
    cut.resize(cut.size() - 1);
    payloads.emplace_back("cut short", cut);
    payloads.emplace_back("only L", Bytes{0});
    payloads.emplace_back("a name longer than the payload", Bytes{5, 'a', 'b'});

    for (const auto& [name, payload] : payloads) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ReadStraight(payload).has_value());
    }
    EXPECT_FALSE(OstrelPortSetFrame().Read(nullptr, 0, [](uint32_t, uint32_t) {}));
}

} // namespace
