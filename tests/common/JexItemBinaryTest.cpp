#include "common/JexItemBinaryCodec.h"
#include "common/JexMemoryStream.h"
#include "common/JexXmlItem.h"
#include "tests/common/HostileItems.h"
#include "tests/common/ItemTreeEquality.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using itemtest::ItemsEqual;

namespace {

std::vector<uint8_t> Encode(const JexXmlItem& item) {
    JexMemoryStream stream;
    item.SaveToStream(stream);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

// Decodes from a heap buffer of exactly the given bytes, so that any read past them is an
// overread the address sanitizer reports.
bool Decode(const std::vector<uint8_t>& bytes, size_t length, JexXmlItem& item,
            int64_t* end = nullptr) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
    if (length > 0) std::memcpy(exact.get(), bytes.data(), length);
    int64_t position = 0;
    const bool ok = item.ReadBinary(exact.get(), static_cast<int64_t>(length), position);
    if (end) *end = position;
    return ok;
}

JexXmlItem WorkedExample() {
    JexXmlItem request;
    request.SetTagName("Req");
    request.SetAttribute("v", "1");
    JexXmlItem& port = request.GetOrAddItem("Port");
    port.SetU2(0, 10);
    request.GetOrAddItem("Name").SetString("ab");
    return request;
}

// A tree with every type, attributes, nesting, empty values and lists.
JexXmlItem RichTree() {
    JexXmlItem root = WorkedExample();
    JexXmlItem& all = root.GetOrAddItem("All");
    all.SetAttribute("z", "last");
    all.SetAttribute("", "");
    all.GetOrAddItem("B").SetB(2, 0xFE);
    all.GetOrAddItem("Bool").SetBoolean(1, true);
    all.GetOrAddItem("I1").SetI1(0, -1);
    all.GetOrAddItem("I2").SetI2(1, -2);
    all.GetOrAddItem("I4").SetI4(0, -3);
    all.GetOrAddItem("I8").SetI8(0, -4);
    all.GetOrAddItem("U1").SetU1(0, 5);
    all.GetOrAddItem("U4").SetU4(1, 6);
    all.GetOrAddItem("U8").SetU8(0, 7);
    all.GetOrAddItem("F4").SetF4(0, 8.5);
    all.GetOrAddItem("F8").SetF8(0, -9.25);
    all.GetOrAddItem("EmptyU4").SetType(JexXmlItem::TypeU4);
    all.GetOrAddItem("EmptyList").SetType(JexXmlItem::TypeL);
    all.GetOrAddItem("Deeper").GetOrAddItem("Text").SetString(std::string(300, 't'));
    return root;
}

// Bytes of a chain of lists, each holding the next, ending in an empty list.
std::vector<uint8_t> Nesting(int levels) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(levels) * 4);
    for (int i = 0; i < levels; ++i) {
        const uint8_t children = i + 1 < levels ? 1 : 0;
        bytes.insert(bytes.end(), {0x00, 0x00, 0x01, children});
    }
    return bytes;
}

} // namespace

TEST(JexItemBinary, WorkedExampleEncodesToItsBytesAndBack) {
    const std::vector<uint8_t> expected = {
        0x03, 'R', 'e', 'q', 0x01, 0x01, 'v', 0x01, '1', 0x01, 0x02,
        0x04, 'P', 'o', 'r', 't', 0x00, 0xA9, 0x02, 0x0A, 0x00,
        0x04, 'N', 'a', 'm', 'e', 0x00, 0x41, 0x02, 'a', 'b'};
    const JexXmlItem request = WorkedExample();
    EXPECT_EQ(Encode(request), expected);

    JexXmlItem decoded;
    int64_t end = 0;
    ASSERT_TRUE(Decode(expected, expected.size(), decoded, &end));
    EXPECT_EQ(end, 31);
    EXPECT_TRUE(ItemsEqual(decoded, request));

    // Through a stream: the stream's position is set to 0 and left there.
    JexMemoryStream stream;
    request.SaveToStream(stream);
    stream.Seek(0, 2);
    JexXmlItem loaded;
    EXPECT_TRUE(loaded.LoadFromStream(stream));
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_TRUE(ItemsEqual(loaded, request));
}

TEST(JexItemBinary, EveryTypeRoundTrips) {
    const JexXmlItem tree = RichTree();
    const std::vector<uint8_t> bytes = Encode(tree);
    JexXmlItem decoded;
    int64_t end = 0;
    ASSERT_TRUE(Decode(bytes, bytes.size(), decoded, &end));
    EXPECT_EQ(end, static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(ItemsEqual(decoded, tree));
    EXPECT_EQ(Encode(decoded), bytes);
}

TEST(JexItemBinary, SmallestEncodings) {
    EXPECT_TRUE(Encode(JexXmlItem()).empty());
    JexXmlItem u4;
    u4.SetTagName("X");
    u4.SetType(JexXmlItem::TypeU4);
    EXPECT_EQ(Encode(u4), (std::vector<uint8_t>{0x01, 'X', 0x00, 0xB1, 0x00}));
    JexXmlItem list;
    list.SetTagName("L");
    list.SetType(JexXmlItem::TypeL);
    EXPECT_EQ(Encode(list), (std::vector<uint8_t>{0x01, 'L', 0x00, 0x01, 0x00}));
}

// The length field takes 1, 2 or 3 bytes, for data and for child counts.
TEST(JexItemBinary, LengthFieldBoundariesRoundTrip) {
    struct Case {
        int length;
        std::vector<uint8_t> field;  // format bits and length bytes
    };
    const std::vector<Case> cases = {
        {0, {0x01, 0x00}},         {255, {0x01, 0xFF}},         {256, {0x02, 0x01, 0x00}},
        {65535, {0x02, 0xFF, 0xFF}}, {65536, {0x03, 0x01, 0x00, 0x00}},
        {70000, {0x03, 0x01, 0x11, 0x70}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        JexXmlItem text;
        text.SetTagName("T");
        text.SetString(std::string(static_cast<size_t>(c.length), 'a'));
        JexXmlItem list;
        list.SetTagName("T");
        list.SetType(JexXmlItem::TypeL);
        for (int i = 0; i < c.length; ++i) list.GetItem(i).SetB(0, static_cast<uint8_t>(i));
        for (const JexXmlItem* item : {&text, &list}) {
            const std::vector<uint8_t> bytes = Encode(*item);
            std::vector<uint8_t> field = c.field;
            field[0] = static_cast<uint8_t>(field[0] | (item->GetType() << 2));
            ASSERT_GE(bytes.size(), 3 + field.size());
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3,
                                           bytes.begin() + 3 + static_cast<long>(field.size())),
                      field);
            JexXmlItem decoded;
            ASSERT_TRUE(Decode(bytes, bytes.size(), decoded));
            EXPECT_TRUE(ItemsEqual(decoded, *item));
        }
    }
}

TEST(JexItemBinary, AtMost255AttributesAreWrittenInNameOrder) {
    JexXmlItem item;
    item.SetTagName("Attrs");
    item.SetU4Value(1);
    for (int i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "a%03d", 299 - i);
        item.SetAttribute(name, std::to_string(i));
    }
    const std::vector<uint8_t> bytes = Encode(item);
    EXPECT_EQ(bytes[6], 255);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "a000");
    JexXmlItem decoded;
    ASSERT_TRUE(Decode(bytes, bytes.size(), decoded));
    const auto attributes = decoded.GetAttributes();
    ASSERT_EQ(attributes.size(), 255u);
    EXPECT_EQ(attributes.begin()->first, "a000");
    EXPECT_EQ(attributes.rbegin()->first, "a254");
    EXPECT_EQ(decoded.GetAttribute("a254"), "45");
    EXPECT_EQ(decoded.GetU4Value(), 1u);
}

// Texts longer than a length byte are cut, and the length byte says what was written.
TEST(JexItemBinary, LongNamesAreWrittenCutTo255Bytes) {
    const std::string longName(300, 'n');
    const std::string longValue(1000, 'v');
    JexXmlItem item;
    item.SetTagName(longName);
    item.SetAttribute(longName, longValue);
    item.SetString("x");
    const std::vector<uint8_t> bytes = Encode(item);
    EXPECT_EQ(bytes.size(), 1 + 255 + 1 + 1 + 255 + 1 + 255 + 2 + 1u);
    JexXmlItem decoded;
    ASSERT_TRUE(Decode(bytes, bytes.size(), decoded));
    EXPECT_EQ(decoded.GetTagName(), longName.substr(0, 255));
    EXPECT_EQ(decoded.GetAttribute(longName.substr(0, 255)), longValue.substr(0, 255));
    EXPECT_EQ(decoded.ToString(), "x");
}

// Children that cannot be written (no type, or data beyond three length bytes) are left
// out of the count, so the children after them stay in place.
TEST(JexItemBinary, UnwritableChildrenAreNeitherWrittenNorCounted) {
    JexXmlItem list;
    list.SetTagName("List");
    list.GetItem(0).SetU4Value(1);
    list.GetItem(1).SetTagName("NoType");
    list.GetItem(2).SetType(JexXmlItem::TypeB);
    list.GetItem(2).SetCount(1 << 24);
    EXPECT_TRUE(Encode(list.GetItem(2)).empty());
    list.GetItem(3).SetU4Value(4);
    EXPECT_FALSE(JexItemBinaryCodec::Writable(list.GetItem(1)));
    EXPECT_FALSE(JexItemBinaryCodec::Writable(list.GetItem(2)));

    const std::vector<uint8_t> bytes = Encode(list);
    JexXmlItem decoded;
    int64_t end = 0;
    ASSERT_TRUE(Decode(bytes, bytes.size(), decoded, &end));
    EXPECT_EQ(end, static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(decoded.GetCount(), 2);
    EXPECT_EQ(decoded.GetItem(0).GetU4Value(), 1u);
    EXPECT_EQ(decoded.GetItem(1).GetU4Value(), 4u);

    // The largest data that fits is still written.
    // The largest data that fits is still written: tag XML_LIST, no attributes, B with three
    // length bytes, then the data.
    JexXmlItem& largest = list.GetItem(2);
    largest.SetCount((1 << 24) - 1);
    EXPECT_EQ(Encode(largest).size(), 9 + 1 + 4 + static_cast<size_t>((1 << 24) - 1));
}

TEST(JexItemBinary, BadFormatBytesFail) {
    // Tag "T", no attributes, then the format byte under test and one length byte.
    for (int format : {0x00, 0xB0, 0x04 | 1, 0x1C | 1, 0x0C | 2, 0xFC | 1}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> bytes = {0x01, 'T', 0x00, static_cast<uint8_t>(format), 0x00,
                                            0x00};
        JexXmlItem item;
        int64_t end = 0;
        EXPECT_FALSE(Decode(bytes, bytes.size(), item, &end));
        if ((format & 3) == 0) {
            EXPECT_EQ(end, 3);
        }
        EXPECT_EQ(item.GetTagName(), "T");
    }
}

TEST(JexItemBinary, ZeroBytesCutTagsButNotTheirLength) {
    const std::vector<uint8_t> bytes = {0x04, 'A', 0x00, 'B', 'C', 0x01, 0x02, 'k', 0x00,
                                        0x01, 'v', 0xB1, 0x04, 0x07, 0x00, 0x00, 0x00};
    JexXmlItem item;
    int64_t end = 0;
    ASSERT_TRUE(Decode(bytes, bytes.size(), item, &end));
    EXPECT_EQ(end, 17);
    EXPECT_EQ(item.GetTagName(), "A");
    EXPECT_EQ(item.GetAttribute("k"), "v");
    EXPECT_EQ(item.GetU4Value(), 7u);
}

// Every proper prefix of a valid encoding is refused without reading past its end.
TEST(JexItemBinary, EveryTruncatedPrefixFails) {
    const std::vector<uint8_t> bytes = Encode(RichTree());
    for (size_t length = 0; length < bytes.size(); ++length) {
        JexXmlItem item;
        ASSERT_FALSE(Decode(bytes, length, item)) << length;
    }
    JexXmlItem item;
    EXPECT_TRUE(Decode(bytes, bytes.size(), item));

    // LoadFromStream stops at the stream's size, whatever the buffer holds beyond it.
    JexMemoryStream stream;
    RichTree().SaveToStream(stream);
    stream.SetSize(stream.GetSize() - 1);
    JexXmlItem loaded;
    EXPECT_FALSE(loaded.LoadFromStream(stream));
}

TEST(JexItemBinary, NestingIsBoundedAndDeepInputDoesNotOverflowTheStack) {
    for (int levels : {JexItemBinaryCodec::MaxDepth, JexItemBinaryCodec::MaxDepth + 1, 100000}) {
        SCOPED_TRACE(levels);
        const std::vector<uint8_t> bytes = Nesting(levels);
        JexXmlItem item;
        EXPECT_EQ(Decode(bytes, bytes.size(), item), levels <= JexItemBinaryCodec::MaxDepth);
    }
}

// A count the remaining bytes cannot hold fails before any child is made, even when the
// first children are there.
TEST(JexItemBinary, CountsBeyondTheRemainingBytesFailAtOnce) {
    std::vector<uint8_t> bytes = {0x01, 'L', 0x00, 0x03, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0xB1, 0x00});
    JexXmlItem item;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Decode(bytes, bytes.size(), item));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(item.GetType(), JexXmlItem::TypeL);
    EXPECT_EQ(item.GetCount(), 0);

    // The same for attributes and for data.
    const std::vector<uint8_t> attributes = {0x01, 'A', 0xFF, 0x01, 'k', 0x01, 'v'};
    EXPECT_FALSE(Decode(attributes, attributes.size(), item));
    const std::vector<uint8_t> data = {0x01, 'D', 0x00, 0x23, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    JexXmlItem value;
    EXPECT_FALSE(Decode(data, data.size(), value));
    EXPECT_EQ(value.GetDataLength(), 0);
}

// The budget is the whole item's, not each level's: nested lists that each claim every byte
// left fail at the second level, and a list whose children would take more memory than the cap
// fails before any child is made. Counts the bytes back decode, however they nest.
TEST(JexItemBinary, WhatOneItemMayMakeIsBudgetedForItsWholeTree) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool decodes;
    };
    std::vector<uint8_t> backed;
    itemtest::AppendListHead(backed, 3);
    for (int third = 0; third < 3; ++third) {
        const std::vector<uint8_t> tiny = itemtest::TinyItems(20000);
        backed.insert(backed.end(), tiny.begin(), tiny.end());
    }
    const std::vector<Case> cases = {
        {"nested counts in 256 KiB", itemtest::NestedCounts(256 * 1024), false},
        {"nested counts in 16 MiB", itemtest::NestedCounts(16 * 1024 * 1024), false},
        {"16 MiB of tiny items", itemtest::TinyItems(4 * 1024 * 1024 - 2), false},
        {"three lists of 20,000 tiny items", backed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JexXmlItem item;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Decode(c.bytes, c.bytes.size(), item), c.decodes);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        if (!c.decodes) {
            EXPECT_LE(item.GetCount(), 1);
            EXPECT_EQ(item.ChildAt(0).GetCount(), 0);
        }
    }
}

TEST(JexItemBinary, DecodingStartsAtThePositionAndIgnoresTrailingBytes) {
    const std::vector<uint8_t> one = Encode(WorkedExample());
    std::vector<uint8_t> bytes = {0xEE, 0xEE};
    bytes.insert(bytes.end(), one.begin(), one.end());
    bytes.insert(bytes.end(), {0x99, 0x98});
    int64_t position = 2;
    JexXmlItem item;
    ASSERT_TRUE(item.ReadBinary(bytes.data(), static_cast<int64_t>(bytes.size()), position));
    EXPECT_EQ(position, 33);
    EXPECT_TRUE(ItemsEqual(item, WorkedExample()));
    for (int64_t bad : {int64_t{-1}, static_cast<int64_t>(bytes.size()) + 1}) {
        JexXmlItem other;
        int64_t p = bad;
        EXPECT_FALSE(other.ReadBinary(bytes.data(), static_cast<int64_t>(bytes.size()), p));
    }
    JexXmlItem other;
    int64_t p = 0;
    EXPECT_FALSE(other.ReadBinary(nullptr, 10, p));
}
