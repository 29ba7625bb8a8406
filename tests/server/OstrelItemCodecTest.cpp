// The item layout and frame of the server link: exact bytes, round trips, and bytes that must
// not be trusted.
#include "common/JexItemDecodeBudget.h"
#include "common/JexXmlItem.h"
#include "server/OstrelItemCodec.h"
#include "tests/common/HostileItems.h"
#include "tests/common/ItemTreeEquality.h"
#include "tests/server/LinkFrameTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <string>
#include <vector>

using itemtest::ItemsEqual;
using linktest::Bytes;
using linktest::Decode;
using linktest::Encode;
using linktest::FromHex;

namespace {

// The expected frame pins down every byte for a single port entry, so any change to how the
// encoder orders tags, attributes, formats or lengths fails here first.
TEST(OstrelItemCodecTest, APortSetRequestForOnePortIsExactlyTheKnownFrameAndDecodesBack) {
    const JexXmlItem message = linktest::PortMessage({{100, 5}});
    const Bytes expected = FromHex(
        "ff 5e 00 00 00 0e 50 6f 72 74 53 65 74 52 65 71 75 65 73 74 | 07 4d 65 73 73 61 67 65 00 01 02 | "
        "04 4e 61 6d 65 00 41 0e 50 6f 72 74 53 65 74 52 65 71 75 65 73 74 | "
        "0b 50 6f 72 74 53 65 74 4c 69 73 74 00 01 01 | 04 50 6f 72 74 00 01 02 | "
        "02 49 44 00 b1 04 64 00 00 00 | 05 56 61 6c 75 65 00 b1 04 05 00 00 00");
    // The frame is 99 bytes, and GetEncodedSize gives 79 for the item alone, so the frame adds 20
    // bytes around the item.
    ASSERT_EQ(expected.size(), 99u);
    const Bytes frame = linktest::FrameOf(message);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(OstrelItemCodec::GetEncodedSize(message), 79);

    JexXmlItem decoded;
    int64_t end = 0;
    // Decoding starts at 20, the first byte after what the frame adds. It must stop at 99, the
    // frame's full length, so no bytes are left after the item.
    ASSERT_TRUE(Decode(frame, decoded, &end, 20));
    EXPECT_EQ(end, 99);
    EXPECT_TRUE(ItemsEqual(decoded, message));
}

TEST(OstrelItemCodecTest, AnEmptyPortSetListIsAListWithLengthZero) {
    const JexXmlItem message = linktest::PortMessage({});
    const Bytes bytes = Encode(message);
    const Bytes list = FromHex("0b 50 6f 72 74 53 65 74 4c 69 73 74 00 01 00");
    ASSERT_GE(bytes.size(), list.size());
    // An empty list is still written as a list. The encoding ends with this list's header and its
    // zero count, and the test compares that header against the encoding's last bytes.
    EXPECT_TRUE(std::equal(list.begin(), list.end(), bytes.end() - static_cast<long>(list.size())));

    JexXmlItem decoded;
    ASSERT_TRUE(Decode(bytes, decoded));
    EXPECT_EQ(decoded.Item("PortSetList").GetType(), JexXmlItem::TypeL);
    EXPECT_EQ(decoded.Item("PortSetList").GetCount(), 0);
    EXPECT_TRUE(ItemsEqual(decoded, message));
}

TEST(OstrelItemCodecTest, AnItemWithoutATypeIsItsTagAndAttributesInKeyOrderThenFd00) {
    JexXmlItem item;
    item.SetTagName("T");
    // The attributes are set b first and a second, yet the expected bytes hold a before b: the
    // encoder writes them in key order, not in the order they were set.
    item.SetAttribute("b", "22");
    item.SetAttribute("a", "1");
    const Bytes bytes = Encode(item);
    EXPECT_EQ(bytes, FromHex("01 54 02 01 61 01 31 01 62 02 32 32 fd 00"));

    JexXmlItem decoded;
    int64_t end = 0;
    ASSERT_TRUE(Decode(bytes, decoded, &end));
    // The reported end equals the encoded size, so the decoder takes every byte, including the
    // closing two.
    EXPECT_EQ(end, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(decoded.GetType(), JexXmlItem::TypeNone);
    EXPECT_EQ(decoded.GetTagName(), "T");
    EXPECT_EQ(decoded.GetAttributes(), item.GetAttributes());
}

TEST(OstrelItemCodecTest, LengthsTakeOneTwoOrThreeBigEndianBytes) {
    struct Case {
        bool list;
        int length;
        std::string header;
    };
    // The first header byte's low bits say how many big-endian length bytes follow, from one to
    // three. 255 fits in one, 256 needs two, 65536 (0x010000) needs three, and 70000 is 0x011170,
    // written as 01 11 70.
    const std::vector<Case> cases = {
        {true, 255, "01 ff"},       {true, 256, "02 01 00"},       {false, 255, "21 ff"},
        {false, 65535, "22 ff ff"}, {false, 65536, "23 01 00 00"}, {false, 70000, "23 01 11 70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length));
        JexXmlItem item;
        item.SetTagName("X");
        if (c.list) {
            item.SetType(JexXmlItem::TypeL);
            item.SetCount(c.length);
        } else {
            item.SetType(JexXmlItem::TypeB);
            // The binary data is exactly c.length bytes, so the data's own size is the length the
            // header must carry.
            std::vector<uint8_t> data(static_cast<size_t>(c.length));
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
            item.SetData(data.data(), c.length);
        }
        const Bytes bytes = Encode(item);
        const Bytes header = FromHex(c.header);
        // The header begins after the three bytes taken by the one-letter tag and its empty
        // attribute count.
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin() + 3));
        JexXmlItem decoded;
        ASSERT_TRUE(Decode(bytes, decoded));
        EXPECT_TRUE(ItemsEqual(decoded, item));
    }
}

TEST(OstrelItemCodecTest, EveryTypeRoundTripsWithLittleEndianElements) {
    JexXmlItem root;
    root.SetTagName("All");
    root.SetAttribute("k", "v");
    root.GetOrAddItem("B").SetB(2, 0xFE);
    root.GetOrAddItem("Bool").SetBoolean(1, true);
    root.GetOrAddItem("A").SetString("text");
    root.GetOrAddItem("I1").SetI1(0, -1);
    root.GetOrAddItem("I2").SetI2(0, -2);
    root.GetOrAddItem("I4").SetI4(0, -3);
    root.GetOrAddItem("I8").SetI8(0, -4);
    root.GetOrAddItem("U1").SetU1(0, 5);
    root.GetOrAddItem("U2").SetU2(0, 0x0102);
    root.GetOrAddItem("U4").SetU4(0, 0x01020304);
    root.GetOrAddItem("U8").SetU8(0, 7);
    root.GetOrAddItem("F4").SetF4(0, 8.5);
    root.GetOrAddItem("F8").SetF8(0, -9.25);
    root.GetOrAddItem("EmptyU4").SetType(JexXmlItem::TypeU4);
    root.GetOrAddItem("EmptyList").SetType(JexXmlItem::TypeL);
    root.GetOrAddItem("Untyped");
    root.GetOrAddItem("Deeper").GetOrAddItem("Text").SetString(std::string(300, 't'));

    const Bytes bytes = Encode(root);
    const Bytes u4 = FromHex("02 55 34 00 b1 04 04 03 02 01");
    // The U4 child's 0x01020304 must appear with its bytes reversed after its header: element
    // values are little-endian, while lengths are big-endian.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), u4.begin(), u4.end()), bytes.end());
    JexXmlItem decoded;
    ASSERT_TRUE(Decode(bytes, decoded));
    EXPECT_TRUE(ItemsEqual(decoded, root));
    EXPECT_EQ(decoded.Item("I2").GetI2(0), -2);
    EXPECT_EQ(decoded.Item("F8").GetF8(0), -9.25);
}

TEST(OstrelItemCodecTest, TextsLongerThanALengthByteAreCutAndOnlyTheFirst255AttributesGo) {
    JexXmlItem item;
    item.SetTagName(std::string(300, 'T'));
    // The keys k1000 to k1299 all have four digits, so key order matches numeric order. The first
    // 255 in key order are k1000 to k1254, and k1000's 400-byte value is cut to 255 bytes like the
    // 300-byte tag.
    for (int i = 0; i < 300; ++i) item.SetAttribute("k" + std::to_string(1000 + i), std::string(i == 0 ? 400 : 1, 'v'));
    item.SetU4Value(1);
    const Bytes bytes = Encode(item);
    JexXmlItem decoded;
    ASSERT_TRUE(Decode(bytes, decoded));
    EXPECT_EQ(decoded.GetTagName(), std::string(255, 'T'));
    ASSERT_EQ(decoded.GetAttributes().size(), 255u);
    EXPECT_EQ(decoded.GetAttribute("k1000"), std::string(255, 'v'));
    EXPECT_EQ(decoded.GetAttribute("k1254"), "v");
    // k1255 is the first key past the cap, so it is absent and reads as empty.
    EXPECT_EQ(decoded.GetAttribute("k1255"), "");
    EXPECT_EQ(decoded.GetU4Value(), 1u);
}

// Nested lists, each holding the next, ending in an empty list.
Bytes Nesting(int levels) {
    Bytes bytes;
    // Each level takes five bytes, and its count is one except at the last level, which holds zero
    // children. Nesting(64) is therefore 320 bytes.
    for (int i = 0; i < levels; ++i) bytes.insert(bytes.end(), {0x01, 'x', 0x00, 0x01, static_cast<uint8_t>(i + 1 < levels ? 1 : 0)});
    return bytes;
}

TEST(OstrelItemCodecTest, NestingIsBoundedAt64Levels) {
    JexXmlItem deepest;
    // 64 levels decode and 65 is the first depth refused. At 10,000 levels the decode fails just
    // the same.
    EXPECT_TRUE(Decode(Nesting(64), deepest));
    for (int levels : {65, 10000}) {
        JexXmlItem item;
        EXPECT_FALSE(Decode(Nesting(levels), item)) << levels;
    }
}

TEST(OstrelItemCodecTest, MalformedItemsFailWithoutReadingPastTheirBytes) {
    // Every cut of a good encoding fails and stops inside it.
    const Bytes good = Encode(linktest::PortMessage({{1, 2}, {3, 4}}));
    // Every prefix, from empty to one byte short, must fail. The reported end must never pass the
    // prefix size, so the decoder reads nothing beyond what it was given.
    for (size_t size = 0; size < good.size(); ++size) {
        JexXmlItem item;
        int64_t end = 0;
        EXPECT_FALSE(Decode(Bytes(good.begin(), good.begin() + static_cast<long>(size)), item, &end)) << size;
        EXPECT_LE(end, static_cast<int64_t>(size));
    }
    struct Case {
        const char* what;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {"a list claiming 2^24-1 children in 10 bytes", "01 4c 00 03 ff ff ff 00 00 00"},
        {"a format byte with no length bytes", "01 58 00 b0 04"},
        {"data longer than the bytes left", "01 58 00 b1 08 01 02 03 04"},
        {"an attribute cut short", "01 58 02 01 61 01 31 01"},
    };
    for (const Case& c : cases) {
        JexXmlItem item;
        EXPECT_FALSE(Decode(FromHex(c.hex), item)) << c.what;
    }
    JexXmlItem item;
    int64_t end = 5;
    // Decoding from 6, beyond the five bytes given, fails.
    EXPECT_FALSE(Decode(FromHex("01 58 00 fd 00"), item, &end, 6));
}

TEST(OstrelItemCodecTest, AnUnknownFormatCodeLeavesTheItemWithoutATypeAndTakesNoDataBytes) {
    // Code 50 with a length of four: the four bytes after it are left for what follows.
    const Bytes bytes = FromHex("01 58 00 c9 04 64 00 00 00");
    JexXmlItem item;
    int64_t end = 0;
    ASSERT_TRUE(Decode(bytes, item, &end));
    // Only five bytes are taken: the tag's length, the tag, the attribute count, the format byte
    // and its length byte. The four data bytes are left unread.
    EXPECT_EQ(end, 5);
    EXPECT_EQ(item.GetType(), JexXmlItem::TypeNone);
    EXPECT_EQ(item.GetTagName(), "X");

    // Inside a list the data bytes are then taken for the next child, which here fails.
    JexXmlItem list;
    // The list claims two children. The four bytes the unknown code left are read as the start of
    // the second child, so the decode fails before reaching the last item.
    EXPECT_FALSE(Decode(linktest::Join({FromHex("01 4c 00 01 02"), bytes, FromHex("01 56 00 b1 04 01 00 00 00")}), list));
}

// Each level claims as many children as the bytes left at it could hold; trusted per level,
// every level would be allocated at once. The budget is the frame's: the second level finds it
// spent, and nothing was made ahead of its bytes.
TEST(OstrelItemCodecTest, NestedListsThatEachClaimEveryByteLeftFailWithoutMakingTheirChildren) {
    for (size_t size : {size_t{256 * 1024}, size_t{16 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        const Bytes bytes = itemtest::NestedCounts(size);
        JexXmlItem item;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Decode(bytes, item));
        // Failing within a second, with the root holding at most one child and that child none,
        // shows that no level built its claimed children before their bytes were read.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_LE(item.GetCount(), 1);
        EXPECT_LE(item.ChildAt(0).GetCount(), 0);
    }
    // Nested lists whose counts the bytes do back decode.
    Bytes backed;
    // Two children, each built from a thousand tiny items: when the bytes do back the counts, the
    // whole tree decodes.
    itemtest::AppendListHead(backed, 2);
    for (int half = 0; half < 2; ++half) {
        const Bytes tiny = itemtest::TinyItems(1000);
        backed.insert(backed.end(), tiny.begin(), tiny.end());
    }
    JexXmlItem item;
    ASSERT_TRUE(Decode(backed, item));
    EXPECT_EQ(item.ChildAt(1).GetCount(), 1000);
}

// What a decoded tree takes is capped: a tree that needs a byte more than the cap is refused.
TEST(OstrelItemCodecTest, ATreeNeverTakesMoreMemoryThanItsBudgetAllows) {
    JexXmlItem many;
    for (int i = 0; i < 1000; ++i) {
        JexXmlItem& entry = many.AddItem();
        entry.SetU1(0, static_cast<uint8_t>(i));
        if (i % 10 == 0) entry.SetAttribute("a" + std::to_string(i), std::string(40, 'v'));
    }
    const Bytes bytes = Encode(many);
    auto decode = [&](int64_t cap) {
        // Each run gets a fresh budget, sized by the input bytes and capped at the given memory.
        // It returns whether decoding succeeded and how much memory was left.
        JexItemDecodeBudget budget(static_cast<int64_t>(bytes.size()), cap);
        JexXmlItem item;
        int64_t position = 0;
        const bool ok = OstrelItemCodec::DecodeItem(bytes.data(), static_cast<int64_t>(bytes.size()), position, item, budget);
        return std::make_pair(ok, budget.MemoryLeft());
    };
    const auto [ok, left] = decode(JexItemDecodeBudget::kMaxTreeBytes);
    ASSERT_TRUE(ok);
    // What the full-cap decode used is the cap minus what was left. It exceeds the bare size of a
    // thousand items because the tree also takes memory for tags, attributes and data.
    const int64_t needed = JexItemDecodeBudget::kMaxTreeBytes - left;
    EXPECT_GT(needed, 1000 * static_cast<int64_t>(sizeof(JexXmlItem)));
    EXPECT_TRUE(decode(needed).first);
    // A cap of exactly the needed amount succeeds and one byte less fails, so the limit is
    // inclusive and counted to the byte.
    EXPECT_FALSE(decode(needed - 1).first);

    // 16 MiB of tiny items would take far more than the cap: refused before any is made.
    const Bytes tiny = itemtest::TinyItems(4 * 1024 * 1024 - 2);
    JexXmlItem item;
    EXPECT_FALSE(Decode(tiny, item));
    // 4 Mi minus two tiny items fill about 16 MiB. A root count of zero shows the refusal came
    // before any child was made.
    EXPECT_EQ(item.GetCount(), 0);
}

// "PortSetRequest" with entries port = value = 0, 1, 2, ..., its count in three length bytes.
Bytes PortSetRequestOf(uint32_t entries) {
    Bytes bytes = FromHex("07 4d 65 73 73 61 67 65 00 01 02 | 04 4e 61 6d 65 00 41 0e 50 6f 72 74 53 65 74 52 65 71 75 65 73 74 | "
                          "0b 50 6f 72 74 53 65 74 4c 69 73 74 00 03");
    // The entry count is written big-endian in three bytes, so at most 2^24-1 entries fit.
    bytes.insert(bytes.end(), {static_cast<uint8_t>(entries >> 16), static_cast<uint8_t>(entries >> 8), static_cast<uint8_t>(entries)});
    const Bytes port = FromHex("04 50 6f 72 74 00 01 02");
    const Bytes id = FromHex("02 49 44 00 b1 04");
    const Bytes value = FromHex("05 56 61 6c 75 65 00 b1 04");
    // Each entry is 31 bytes: 8 for the Port header, 6 plus 4 for ID, and 9 plus 4 for Value.
    bytes.reserve(bytes.size() + 31ull * entries);
    for (uint32_t entry = 0; entry < entries; ++entry) {
        // Port number and value are the same little-endian four bytes, the element byte order the
        // codec uses.
        const uint8_t le[4] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry >> 16),
                               static_cast<uint8_t>(entry >> 24)};
        bytes.insert(bytes.end(), port.begin(), port.end());
        bytes.insert(bytes.end(), id.begin(), id.end());
        bytes.insert(bytes.end(), le, le + 4);
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.insert(bytes.end(), le, le + 4);
    }
    return bytes;
}

// The largest message a server sends, every port of a full table, and one of 500,000 entries,
// still decode.
TEST(OstrelItemCodecTest, TheFullSetOfEveryPortAndAMessageOf500000EntriesDecode) {
    JexXmlItem one;
    ASSERT_TRUE(Decode(PortSetRequestOf(1), one));
    EXPECT_TRUE(ItemsEqual(one, linktest::PortMessage({{0, 0}})));
    for (uint32_t entries : {100000u, 500000u}) {
        SCOPED_TRACE(entries);
        const Bytes bytes = PortSetRequestOf(entries);
        // 500,000 entries of 31 bytes make 15,500,000 bytes. With the message header and the 20
        // bytes the frame adds, that stays below 16 MiB (16,777,216), the largest frame the reader
        // accepts.
        EXPECT_LT(bytes.size() + 20, 16u * 1024 * 1024);
        JexXmlItem item;
        ASSERT_TRUE(Decode(bytes, item));
        const OstrelPortValues values = OstrelPortSetRequest::Read(item);
        ASSERT_EQ(values.size(), entries);
        // OstrelPortValues is ordered by port, so its last entry is the highest port. Both that
        // port and its value are entries - 1.
        EXPECT_EQ(values.rbegin()->first, entries - 1);
        EXPECT_EQ(values.rbegin()->second, entries - 1);
    }
}

} // namespace
