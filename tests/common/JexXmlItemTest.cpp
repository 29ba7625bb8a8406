/*
 * Tests for JexXmlItem, a tree node that holds either a typed array of fixed-width elements, a
 * text of type A, or a list of type L of child items, each with a tag name, attributes and CDATA
 * texts. Element setters grow the item and zero-fill any gap, getters return zero for any read
 * outside the data, and sizes that would overflow are refused. SetCount, SetData, ToString and the
 * fixed length are checked per type, then searching and child access on trees, copies whose source
 * lies inside the target's own tree, and the shared NullItem. No call may change NullItem, and
 * calls that return an item hand it back when there is no real one; ItemsEqual compares whole
 * trees.
 */
#include "common/JexXmlItem.h"

#include "common/JexMemoryStream.h"
#include "tests/common/ItemTreeEquality.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using itemtest::ItemsEqual;

namespace {

// Copies exactly GetDataLength bytes, so zero bytes inside the data count; a null data pointer, as
// an item of no type has, gives the empty string.
std::string Bytes(const JexXmlItem& item) {
    const uint8_t* data = item.GetData();
    return data ? std::string(reinterpret_cast<const char*>(data),
                              static_cast<size_t>(item.GetDataLength()))
                : std::string();
}

} // namespace

// A new item has type None, the NewTagName tag, no data and a fixed length of -1, the value a
// change of type resets it to.
TEST(JexXmlItem, NewItemHasNoTypeAndTheDefaultTag) {
    JexXmlItem item;
    EXPECT_EQ(item.GetType(), JexXmlItem::TypeNone);
    EXPECT_EQ(item.GetTagName(), "XML_LIST");
    EXPECT_EQ(item.GetCount(), 0);
    EXPECT_EQ(item.GetDataLength(), 0);
    EXPECT_EQ(item.GetData(), nullptr);
    EXPECT_EQ(item.GetFixedLength(), -1);
    EXPECT_EQ(item.ToString(), "");
    EXPECT_TRUE(item.GetAttributes().empty());
    EXPECT_EQ(JexXmlItem::EmptyTagName, "XML");
    EXPECT_EQ(JexXmlItem::NewTagName, "XML_LIST");
    EXPECT_EQ(JexXmlItem::AttrType, "JEX_TYPE");
    EXPECT_EQ(JexXmlItem::AttrFixedLength, "JEX_FIXED_LENGTH");
    EXPECT_EQ(JexXmlItem::AttrItemNumber, "JEX_ITEM_NUMBER");
}

// The two vectors are parallel: sizes[k] is the element size of code valid[k]. Codes -1 to 256
// cover both sides of the valid range, and every other code must be refused with element size 0.
TEST(JexXmlItem, OnlyTheFifteenFormatCodesAreTypes) {
    const std::vector<int> valid = {0, 8, 9, 16, 24, 25, 26, 28, 32, 36, 40, 41, 42, 44, 255};
    const std::vector<int> sizes = {1, 1, 1, 1, 8, 1, 2, 4, 8, 4, 8, 1, 2, 4, 0};
    JexXmlItem item;
    for (int code = -1; code <= 256; ++code) {
        auto it = std::find(valid.begin(), valid.end(), code);
        const bool isValid = it != valid.end();
        EXPECT_EQ(item.IsValidType(code), isValid) << code;
        EXPECT_EQ(item.GetElementSize(code), isValid ? sizes[it - valid.begin()] : 0) << code;
    }
    item.SetI4(0, 5);
    // An invalid code is ignored, so the item keeps its I4 type and its element.
    item.SetType(10);
    EXPECT_EQ(item.GetType(), JexXmlItem::TypeI4);
    EXPECT_EQ(item.GetI4(0), 5);
}

// Each setter makes the item its type, grows it to the index and leaves the gap zero.
TEST(JexXmlItem, ElementSettersGrowTheItemAndGettersReadTheirWidth) {
    // One element type: its type code, its byte width, and three probes run against the same
    // index.
    struct Case {
        const char* name;
        int type;
        int size;
        std::function<void(JexXmlItem&, int)> set;      // stores a value at an index
        std::function<bool(const JexXmlItem&, int)> is;  // true when the index holds it
        // True when the index reads as zero, which is also how a getter answers outside the data.
        std::function<bool(const JexXmlItem&, int)> zero;
    };
    const std::vector<Case> cases = {
        {"B", JexXmlItem::TypeB, 1, [](JexXmlItem& x, int i) { x.SetB(i, 0xAB); },
         [](const JexXmlItem& x, int i) { return x.GetB(i) == 0xAB; },
         [](const JexXmlItem& x, int i) { return x.GetB(i) == 0; }},
        {"BOOLEAN", JexXmlItem::TypeBoolean, 1,
         [](JexXmlItem& x, int i) { x.SetBoolean(i, true); },
         [](const JexXmlItem& x, int i) { return x.GetBoolean(i) && x.GetU1(i) == 1; },
         [](const JexXmlItem& x, int i) { return !x.GetBoolean(i); }},
        {"I1", JexXmlItem::TypeI1, 1, [](JexXmlItem& x, int i) { x.SetI1(i, -100); },
         [](const JexXmlItem& x, int i) { return x.GetI1(i) == -100; },
         [](const JexXmlItem& x, int i) { return x.GetI1(i) == 0; }},
        {"I2", JexXmlItem::TypeI2, 2, [](JexXmlItem& x, int i) { x.SetI2(i, -30000); },
         [](const JexXmlItem& x, int i) { return x.GetI2(i) == -30000; },
         [](const JexXmlItem& x, int i) { return x.GetI2(i) == 0; }},
        {"I4", JexXmlItem::TypeI4, 4, [](JexXmlItem& x, int i) { x.SetI4(i, INT32_MIN); },
         [](const JexXmlItem& x, int i) { return x.GetI4(i) == INT32_MIN; },
         [](const JexXmlItem& x, int i) { return x.GetI4(i) == 0; }},
        {"I8", JexXmlItem::TypeI8, 8, [](JexXmlItem& x, int i) { x.SetI8(i, INT64_MIN); },
         [](const JexXmlItem& x, int i) { return x.GetI8(i) == INT64_MIN; },
         [](const JexXmlItem& x, int i) { return x.GetI8(i) == 0; }},
        {"U1", JexXmlItem::TypeU1, 1, [](JexXmlItem& x, int i) { x.SetU1(i, 200); },
         [](const JexXmlItem& x, int i) { return x.GetU1(i) == 200; },
         [](const JexXmlItem& x, int i) { return x.GetU1(i) == 0; }},
        {"U2", JexXmlItem::TypeU2, 2, [](JexXmlItem& x, int i) { x.SetU2(i, 65535); },
         [](const JexXmlItem& x, int i) { return x.GetU2(i) == 65535; },
         [](const JexXmlItem& x, int i) { return x.GetU2(i) == 0; }},
        {"U4", JexXmlItem::TypeU4, 4, [](JexXmlItem& x, int i) { x.SetU4(i, 4294967295u); },
         [](const JexXmlItem& x, int i) { return x.GetU4(i) == 4294967295u; },
         [](const JexXmlItem& x, int i) { return x.GetU4(i) == 0; }},
        {"U8", JexXmlItem::TypeU8, 8, [](JexXmlItem& x, int i) { x.SetU8(i, UINT64_MAX); },
         [](const JexXmlItem& x, int i) { return x.GetU8(i) == UINT64_MAX; },
         [](const JexXmlItem& x, int i) { return x.GetU8(i) == 0; }},
        {"F4", JexXmlItem::TypeF4, 4, [](JexXmlItem& x, int i) { x.SetF4(i, 0.1); },
         [](const JexXmlItem& x, int i) { return x.GetF4(i) == 0.1f; },
         [](const JexXmlItem& x, int i) { return x.GetF4(i) == 0.0f; }},
        {"F8", JexXmlItem::TypeF8, 8, [](JexXmlItem& x, int i) { x.SetF8(i, -2.5e300); },
         [](const JexXmlItem& x, int i) { return x.GetF8(i) == -2.5e300; },
         [](const JexXmlItem& x, int i) { return x.GetF8(i) == 0.0; }},
    };
    // The same checks run for each of the twelve element types.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JexXmlItem item;
        // Setting index 3 on an empty item gives count 4 and 4 * size bytes; for I2 that is 8
        // bytes.
        c.set(item, 3);
        EXPECT_EQ(item.GetType(), c.type);
        EXPECT_EQ(item.GetCount(), 4);
        EXPECT_EQ(item.GetDataLength(), 4 * c.size);
        // Indexes 0 to 2 form the gap the setter created, and it must read as zero.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.zero(item, i)) << i;
        EXPECT_TRUE(c.is(item, 3));
        // Index 4 is one past the last element and -1 is before the first; both read as zero.
        EXPECT_TRUE(c.zero(item, 4));
        EXPECT_TRUE(c.zero(item, -1));
        // Past every 10-byte step of the buffer: earlier elements survive the growth.
        c.set(item, 40);
        // Count becomes 41 and the element at 3 must have survived the reallocation.
        EXPECT_EQ(item.GetCount(), 41);
        EXPECT_TRUE(c.is(item, 3));
        EXPECT_TRUE(c.is(item, 40));
        EXPECT_TRUE(c.zero(item, 39));
        // A negative index changes nothing.
        c.set(item, -1);
        EXPECT_EQ(item.GetCount(), 41);
    }

    // Another type discards the value.
    JexXmlItem item;
    // Four I4 elements are replaced: SetI2 at index 0 leaves one element and 2 bytes, none of the
    // old ones.
    item.SetI4(3, 7);
    item.SetI2(0, 5);
    EXPECT_EQ(item.GetType(), JexXmlItem::TypeI2);
    EXPECT_EQ(item.GetCount(), 1);
    EXPECT_EQ(item.GetDataLength(), 2);
    EXPECT_EQ(item.GetI2(0), 5);
}

// A getter reads nothing that does not lie wholly inside the data.
TEST(JexXmlItem, GettersReturnZeroOutsideTheData) {
    JexXmlItem u1;
    u1.SetU1(0, 0xFF);
    u1.SetU1(1, 0xFF);
    // GetU4 needs bytes 0 to 3 but only 0 and 1 exist, so the whole read is refused rather than
    // half-filled.
    EXPECT_EQ(u1.GetU4(0), 0u);  // 4 bytes from a 2-byte item
    // Both bytes are 0xFF, so any byte order gives 0xFFFF.
    EXPECT_EQ(u1.GetU2(0), 0xFFFFu);
    JexXmlItem u4;
    for (int i = 0; i < 3; ++i) u4.SetU4(i, 0xFFFFFFFFu);
    // Three U4 elements give 12 bytes; bytes 0 to 7 are all 0xFF.
    EXPECT_EQ(u4.GetU8(0), UINT64_MAX);
    // Element 1 would span bytes 8 to 15, past the 12 that exist.
    EXPECT_EQ(u4.GetU8(1), 0u);  // bytes 8..15 of 12
    EXPECT_EQ(u4.GetU8(2), 0u);
    // INT_MAX times the element width overflows 32 bits; the bound check must still refuse it.
    EXPECT_EQ(u4.GetU4(INT_MAX), 0u);
    EXPECT_EQ(u4.GetU8(INT_MAX), 0u);
    // A negative index reads zero, however large.
    EXPECT_EQ(u4.GetU4(INT_MIN), 0u);

    // A count without data (an item of no type) reads 0 everywhere.
    JexXmlItem none;
    // An item of no type accepts a count but gets no buffer, since its element size is 0.
    none.SetCount(5);
    EXPECT_EQ(none.GetCount(), 5);
    EXPECT_EQ(none.GetDataLength(), 0);
    EXPECT_EQ(none.GetU4(0), 0u);
    EXPECT_EQ(none.GetB(4), 0);
}

// Indexes and counts whose byte sizes do not fit 32 bits are refused, not wrapped.
TEST(JexXmlItem, HugeIndexesAndCountsAreRefused) {
    JexXmlItem item;
    item.SetU4(1, 9);
    // INT_MAX elements of 4 bytes do not fit 32 bits, so nothing changes.
    item.SetU4(INT_MAX, 1);
    // INT_MAX / 4 is 536870911; a count one larger times 4 is 2147483648, just past INT_MAX, so
    // this too is refused.
    item.SetU4(INT_MAX / 4, 1);
    EXPECT_EQ(item.GetCount(), 2);
    EXPECT_EQ(item.GetU4(1), 9u);
    // 1073741823 elements of 4 bytes is 4294967292 bytes, so the count stays 2 and the length 8.
    item.SetCount(INT_MAX / 2);
    EXPECT_EQ(item.GetCount(), 2);
    EXPECT_EQ(item.GetDataLength(), 8);
    JexXmlItem u8;
    // Index 268435456 needs 268435457 * 8 = 2147483656 bytes and is refused, yet the type still
    // becomes U8 with count 0.
    u8.SetU8(INT_MAX / 8 + 1, 1);
    EXPECT_EQ(u8.GetType(), JexXmlItem::TypeU8);
    EXPECT_EQ(u8.GetCount(), 0);
}

TEST(JexXmlItem, SetCountKeepsBytesAndTrimsLists) {
    JexXmlItem i4;
    for (int i = 0; i < 5; ++i) i4.SetI4(i, i + 10);
    // Shrinking to 2 elements gives a data length of 8, and index 2 then reads zero.
    i4.SetCount(2);
    EXPECT_EQ(i4.GetCount(), 2);
    EXPECT_EQ(i4.GetDataLength(), 8);
    EXPECT_EQ(i4.GetI4(2), 0);
    // No bytes are cleared: the hidden elements come back.
    i4.SetCount(5);
    EXPECT_EQ(i4.GetI4(4), 14);
    // A negative count is ignored.
    i4.SetCount(-1);
    EXPECT_EQ(i4.GetCount(), 5);

    JexXmlItem list;
    // GetItem(3) makes the item a list of four children and gives the last one a value.
    list.GetItem(3).SetU4Value(4);
    list.SetCount(2);
    EXPECT_EQ(list.GetCount(), 2);
    // Regrown children are new items of no type; the valued child dropped by SetCount(2) is gone.
    list.SetCount(4);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetItem(3).GetType(), JexXmlItem::TypeNone);
    // An empty list stays a list.
    list.SetCount(0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetType(), JexXmlItem::TypeL);
}

TEST(JexXmlItem, SetDataRoundsToWholeElementsWithZeroPadding) {
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    JexXmlItem i4;
    i4.SetType(JexXmlItem::TypeI4);
    // Five bytes with 4-byte elements round up to 2 elements; bytes 5 to 7 are zero padding.
    i4.SetData(bytes, 5);
    EXPECT_EQ(i4.GetCount(), 2);
    EXPECT_EQ(i4.GetDataLength(), 8);
    EXPECT_EQ(Bytes(i4), std::string("\1\2\3\4\5\0\0\0", 8));

    // A U8 item given 9 bytes: two elements, the buffer holds all 16 and a terminator.
    JexXmlItem u8;
    u8.SetType(JexXmlItem::TypeU8);
    // Nine bytes with 8-byte elements give 2 elements and 16 bytes. Element 1 is byte 9 followed
    // by seven zero bytes, which reads as 9 low byte first.
    u8.SetData(bytes, 9);
    EXPECT_EQ(u8.GetCount(), 2);
    EXPECT_EQ(u8.GetDataLength(), 16);
    EXPECT_EQ(u8.GetU8(1), 9u);
    // One byte past the data length holds a zero terminator.
    EXPECT_EQ(u8.GetData()[16], 0);

    // Padding is zero even where the buffer held other bytes before.
    JexXmlItem reused;
    reused.SetType(JexXmlItem::TypeU4);
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Eight 0xFF bytes first, then five new bytes: element 1 becomes {5, 0, 0, 0}, so the padding
    // overwrote the old 0xFF bytes.
    reused.SetData(ones, 8);
    reused.SetData(bytes, 5);
    EXPECT_EQ(reused.GetU4(1), 5u);

    // An A item: count is the byte count, and the text ends at its data length.
    JexXmlItem text;
    text.SetString("abcdef");
    // For an A item the count is the byte count, and the new data replaces the whole old text.
    text.SetData("xy", 2);
    EXPECT_EQ(text.GetCount(), 2);
    EXPECT_EQ(text.ToString(), "xy");

    JexXmlItem list;
    list.AddItem();
    // A list ignores SetData and keeps its one child.
    list.SetData(bytes, 4);
    EXPECT_EQ(list.GetDataLength(), 0);
    EXPECT_EQ(list.GetCount(), 1);
    JexXmlItem none;
    // An item of no type ignores SetData and keeps no buffer.
    none.SetData(bytes, 4);
    EXPECT_EQ(none.GetDataLength(), 0);
    EXPECT_EQ(none.GetData(), nullptr);
}

// Elements are joined with single spaces; the table fixes the format of each type.
TEST(JexXmlItem, ToStringWritesEachType) {
    struct Case {
        const char* name;
        std::function<void(JexXmlItem&)> build;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"I4", [](JexXmlItem& x) { x.SetI4(0, 1); x.SetI4(1, -2); x.SetI4(2, 3); }, "1 -2 3"},
        {"BOOLEAN", [](JexXmlItem& x) { x.SetBoolean(0, true); x.SetBoolean(1, false);
                                        // Booleans print as True and False.
                                        x.SetBoolean(2, true); }, "True False True"},
        {"B", [](JexXmlItem& x) { x.SetB(0, 10); x.SetB(1, 255); }, "0A FF"},
        {"F8", [](JexXmlItem& x) { x.SetF8(0, 1.5); x.SetF8(1, 2.0); x.SetF8(2, 0.0000001); },
         "1.5 2 0"},
        {"F4", [](JexXmlItem& x) { x.SetF4(0, 0.25); x.SetF4(1, -3); }, "0.25 -3"},
        {"U4", [](JexXmlItem& x) { x.SetU4(0, 4294967295u); }, "4294967295"},
        {"I1", [](JexXmlItem& x) { x.SetI1(0, -128); }, "-128"},
        {"U1", [](JexXmlItem& x) { x.SetU1(0, 255); }, "255"},
        {"I2", [](JexXmlItem& x) { x.SetI2(0, -32768); }, "-32768"},
        {"U2", [](JexXmlItem& x) { x.SetU2(0, 65535); }, "65535"},
        {"I8", [](JexXmlItem& x) { x.SetI8(0, INT64_MIN); }, "-9223372036854775808"},
        {"U8", [](JexXmlItem& x) { x.SetU8(0, UINT64_MAX); }, "18446744073709551615"},
        {"A with a zero byte", [](JexXmlItem& x) { x.SetType(JexXmlItem::TypeA);
                                                   // The text ends at the first zero byte, even though
                                                   // the data length is 3.
                                                   x.SetData("A\0B", 3); }, "A"},
        {"A cut by its count", [](JexXmlItem& x) { x.SetString("abcdef"); x.SetCount(3); },
         "abc"},
        {"no elements", [](JexXmlItem& x) { x.SetType(JexXmlItem::TypeU4); }, ""},
        {"no type", [](JexXmlItem& x) { x.SetCount(3); }, ""},
    };
    for (const Case& c : cases) {
        JexXmlItem item;
        c.build(item);
        EXPECT_EQ(item.ToString(), c.text) << c.name;
    }
}

TEST(JexXmlItem, FixedLengthCutsAndPadsTexts) {
    JexXmlItem item;
    // SetString first makes the item type A, so the fixed length set next survives the later
    // SetString.
    item.SetString("");
    item.SetFixedLength(4);
    item.SetString("AB");
    // "AB" is padded with spaces to 4 bytes, and the count follows.
    EXPECT_EQ(item.ToString(), "AB  ");
    EXPECT_EQ(item.GetCount(), 4);
    // Setting the type it already has keeps the fixed length.
    item.SetType(JexXmlItem::TypeA);
    EXPECT_EQ(item.GetFixedLength(), 4);
    EXPECT_EQ(item.ToString(), "AB  ");
    // Lowering the fixed length cuts the text to 1 byte and puts a terminator at index 1.
    item.SetFixedLength(1);
    EXPECT_EQ(item.ToString(), "A");
    EXPECT_EQ(item.GetCount(), 1);
    EXPECT_EQ(item.GetData()[1], 0);

    // The change of type resets the fixed length.
    JexXmlItem i4;
    i4.SetI4(0, 1);
    i4.SetFixedLength(4);
    // SetString changes the type from I4 to A, which resets the fixed length to -1, so no padding
    // is applied.
    i4.SetString("x");
    EXPECT_EQ(i4.ToString(), "x");
    EXPECT_EQ(i4.GetFixedLength(), -1);
}

// A name of only blanks, zero bytes or control characters is stored as EmptyTagName; a name with
// any other character keeps its spaces.
TEST(JexXmlItem, TagNamesOfBlanksBecomeXml) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "XML"}, {"  ", "XML"}, {std::string("\0\t\r\n", 4), "XML"}, {" a ", " a "},
        {"Port", "Port"}};
    for (const auto& [name, stored] : cases) {
        JexXmlItem item;
        item.SetTagName(name);
        EXPECT_EQ(item.GetTagName(), stored);
    }
}

// Attributes live in a map sorted by name, where a later value replaces an earlier one; a missing
// name gives "".
TEST(JexXmlItem, AttributesAndCDataTexts) {
    JexXmlItem item;
    item.SetAttribute("b", "2");
    item.SetAttribute("a", "1");
    item.SetAttribute("b", "3");
    EXPECT_EQ(item.GetAttribute("b"), "3");
    EXPECT_EQ(item.GetAttribute("c"), "");
    EXPECT_EQ(item.GetAttributes(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
    // Index 2 grows the CDATA list with two empty texts; a negative index is ignored.
    item.SetCDataText(2, "z");
    item.SetCDataText(-1, "ignored");
    EXPECT_EQ(item.GetCDataTexts(), (std::vector<std::string>{"", "", "z"}));
    // A type change keeps them.
    item.SetU4Value(1);
    EXPECT_EQ(item.GetAttributes().size(), 2u);
    EXPECT_EQ(item.GetCDataTexts().size(), 3u);
}

// Item returns the first match in depth-first document order, starting with the item itself.
TEST(JexXmlItem, SearchIsDepthFirstInDocumentOrder) {
    JexXmlItem root;
    root.SetTagName("Root");
    JexXmlItem& first = root.GetItem(0);
    // Deep/Target under child 0 comes before the Target under child 1, so the search must find
    // value 1.
    first.GetOrAddItem("Deep").GetOrAddItem("Target").SetU4Value(1);
    root.GetItem(1).GetOrAddItem("Target").SetU4Value(2);
    // This child has a tag but no type, so the search never finds it.
    root.GetItem(2).SetTagName("Untyped");
    root.GetItem(3).GetOrAddItem("DeviceId").SetU4Value(3);

    EXPECT_EQ(&root.Item("Root"), &root);
    EXPECT_EQ(root.Item("Target").GetU4Value(), 1u);
    EXPECT_TRUE(root.ItemExists("DeviceId"));
    // Names are compared case-sensitively, and an empty name matches nothing.
    EXPECT_FALSE(root.ItemExists("deviceid"));
    EXPECT_FALSE(root.ItemExists("Untyped"));
    EXPECT_FALSE(root.ItemExists(""));
    JexXmlItem* found = &root;
    EXPECT_FALSE(root.FindItem("Missing", found));
    // On failure FindItem sets its out-pointer to the null item.
    EXPECT_EQ(found, &JexXmlItem::NullItem);
    EXPECT_EQ(&root.Item("Missing"), &JexXmlItem::NullItem);
    // Writing to the returned null item is ignored, so the next lookup still reads 0.
    root.Item("Missing").SetU4Value(5);
    EXPECT_EQ(root.Item("Missing").GetU4Value(), 0u);
    // The search does not look below an item of no type, or into a value item.
    JexXmlItem untyped;
    untyped.SetTagName("X");
    // An item of no type is not matched even by its own tag name.
    EXPECT_FALSE(untyped.ItemExists("X"));
}

// ChildAt on a const item never grows the list; out-of-range indexes give the null item.
TEST(JexXmlItem, ConstChildAccessNeverGrowsTheList) {
    JexXmlItem item;
    item.GetItem(1).SetU4Value(5);
    const JexXmlItem& view = item;
    EXPECT_EQ(view.ChildAt(1).GetU4Value(), 5u);
    EXPECT_EQ(&view.ChildAt(0), &item.GetItem(0));
    for (int index : {-1, 2, 100}) EXPECT_EQ(&view.ChildAt(index), &JexXmlItem::NullItem);
    EXPECT_EQ(item.GetCount(), 2);
    JexXmlItem value;
    value.SetU4Value(1);
    // A value item has no children, so ChildAt gives the null item and leaves its type as it was.
    EXPECT_EQ(&static_cast<const JexXmlItem&>(value).ChildAt(0), &JexXmlItem::NullItem);
    EXPECT_EQ(value.GetType(), JexXmlItem::TypeU4);
}

TEST(JexXmlItem, ChildAccessGrowsTheList) {
    JexXmlItem item;
    // GetItem makes the item a list of three children and returns a reference the next call
    // returns again.
    JexXmlItem& third = item.GetItem(2);
    EXPECT_EQ(item.GetType(), JexXmlItem::TypeL);
    EXPECT_EQ(item.GetCount(), 3);
    EXPECT_EQ(&third, &item.GetItem(2));
    EXPECT_EQ(&item.GetItem(-1), &JexXmlItem::NullItem);

    JexXmlItem i4;
    i4.SetI4(0, 1);
    // GetOrAddItem on an I4 item turns it into a list and drops its data.
    JexXmlItem& a = i4.GetOrAddItem("A");
    a.SetU4Value(7);
    // A second call finds the child named "A" instead of adding one.
    EXPECT_EQ(&i4.GetOrAddItem("A"), &i4.GetItem(0));
    EXPECT_EQ(i4.GetCount(), 1);
    EXPECT_EQ(i4.GetDataLength(), 0);

    JexXmlItem added;
    EXPECT_EQ(added.AddItem().GetTagName(), "XML_LIST");
    EXPECT_EQ(added.GetCount(), 1);

    // SetU4Value on a list removes the children.
    i4.SetU4Value(9);
    EXPECT_EQ(i4.GetType(), JexXmlItem::TypeU4);
    EXPECT_EQ(i4.GetCount(), 1);
    EXPECT_EQ(i4.GetU4Value(), 9u);

    JexXmlItem list;
    for (int i = 0; i < 3; ++i) list.GetItem(i).SetU4Value(static_cast<uint32_t>(i));
    // Indexes before the first child or past the last are ignored.
    for (int index : {-1, 3, 100}) list.DeleteItem(index);
    EXPECT_EQ(list.GetCount(), 3);
    // Deleting child 1 moves the old child 2 into its place.
    list.DeleteItem(1);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetItem(1).GetU4Value(), 2u);
    JexXmlItem value;
    value.SetU4Value(1);
    // DeleteItem on a value item does nothing.
    value.DeleteItem(0);
    EXPECT_EQ(value.GetU4Value(), 1u);
}

// Copies from inside the same tree stay correct although the tree changes under them.
TEST(JexXmlItem, CopiesFromInsideTheSameTree) {
    JexXmlItem list;
    list.GetItem(0).SetString("zero");
    JexXmlItem& one = list.GetItem(1);
    one.SetTagName("One");
    one.GetOrAddItem("Payload").SetString(std::string(100, 'p'));
    const JexXmlItem expected = one;
    // The source is a child of the list being grown to six children, yet both the new child 5 and
    // the source must still equal the saved copy.
    list.SetItem(5, list.GetItem(1));
    EXPECT_EQ(list.GetCount(), 6);
    EXPECT_TRUE(ItemsEqual(list.GetItem(5), expected));
    EXPECT_TRUE(ItemsEqual(list.GetItem(1), expected));

    JexXmlItem message;
    message.SetTagName("Message");
    JexXmlItem& body = message.GetOrAddItem("Body");
    body.GetOrAddItem("Value").SetU4Value(42);
    body.SetAttribute("k", "v");
    const JexXmlItem bodyCopy = body;
    // Assigning an item its own descendant replaces the tree the source lives in.
    message = message.Item("Body");
    EXPECT_TRUE(ItemsEqual(message, bodyCopy));
    const JexXmlItem& self = message;
    // Self-assignment must leave the item unchanged.
    message = self;
    EXPECT_TRUE(ItemsEqual(message, bodyCopy));

    // An ancestor copied into its own descendant.
    JexXmlItem tree;
    tree.GetItem(0).SetU4Value(1);
    const JexXmlItem before = tree;
    // The whole tree is copied into its own first child; the child must equal the tree as it was
    // before.
    tree.GetItem(0) = tree;
    EXPECT_TRUE(ItemsEqual(tree.GetItem(0), before));

    // Moving out of one's own child.
    JexXmlItem holder;
    holder.GetItem(0).GetOrAddItem("Inner").SetString("kept");
    // Moving from its own child replaces the holder while the child is still inside it.
    holder = std::move(holder.GetItem(0));
    EXPECT_EQ(holder.Item("Inner").ToString(), "kept");

    // A copy is deep and independent.
    JexXmlItem copy = expected;
    copy.Item("Payload").SetString("changed");
    EXPECT_EQ(expected.GetTagName(), "One");
    EXPECT_TRUE(ItemsEqual(list.GetItem(1), expected));
}

// Uses the null item while the program's static objects are being built, before main runs.
struct EarlyUser {
    // Runs during static initialisation of this file, before main, so NullItem must already work
    // then.
    EarlyUser() {
        JexXmlItem root;
        foundTheNullItem = &root.Item("Missing") == &JexXmlItem::NullItem;
        // The change is ignored, so the tag read back stays XML_LIST.
        JexXmlItem::NullItem.SetTagName("Changed");
        tag = JexXmlItem::NullItem.GetTagName();
    }
    bool foundTheNullItem = false;
    std::string tag;
} earlyUser;

// Reads what the static constructor saw; the null item must also be unchanged now.
TEST(JexXmlItem, TheNullItemServesStaticInitialisersOfAnyFile) {
    EXPECT_TRUE(earlyUser.foundTheNullItem);
    EXPECT_EQ(earlyUser.tag, "XML_LIST");
    EXPECT_EQ(JexXmlItem::NullItem.GetTagName(), "XML_LIST");
}

// Copying or moving from the null item gives a new default item, and the null item stays as it
// was.
TEST(JexXmlItem, AssigningTheNullItemMakesANewItem) {
    JexXmlItem item;
    item.SetTagName("T");
    item.SetAttribute("a", "b");
    item.SetString("text");
    item = JexXmlItem::NullItem;
    EXPECT_TRUE(ItemsEqual(item, JexXmlItem()));
    item.SetU4Value(3);
    item = std::move(JexXmlItem::NullItem);
    EXPECT_TRUE(ItemsEqual(item, JexXmlItem()));
    JexXmlItem constructed(JexXmlItem::NullItem);
    EXPECT_TRUE(ItemsEqual(constructed, JexXmlItem()));
    JexXmlItem moved(std::move(JexXmlItem::NullItem));
    EXPECT_TRUE(ItemsEqual(moved, JexXmlItem()));
    EXPECT_TRUE(ItemsEqual(JexXmlItem::NullItem, JexXmlItem()));
}

// Every operation on the null item leaves it equal to a new item, and every operation that
// returns an item returns the null item itself.
TEST(JexXmlItem, NoOperationChangesTheNullItem) {
    // Alias used by every mutator below.
    JexXmlItem& null = JexXmlItem::NullItem;
    JexXmlItem source;
    source.SetTagName("Source");
    source.SetAttribute("a", "1");
    source.GetOrAddItem("Child").SetString("text");
    JexMemoryStream stream;
    // The encoded bytes of a real tree, so ReadBinary below has valid input to refuse.
    source.SaveToStream(stream);
    const std::vector<uint8_t> encoded(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // Each entry tries one change on the null item; those that return an item also check it is the
    // null item itself.
    const std::vector<std::pair<const char*, std::function<void()>>> mutators = {
        {"SetType L", [&] { null.SetType(JexXmlItem::TypeL); }},
        {"SetType U4", [&] { null.SetType(JexXmlItem::TypeU4); }},
        {"SetCount", [&] { null.SetCount(5); }},
        {"SetData", [&] { null.SetData(bytes, 8); }},
        {"Reserve", [&] { null.Reserve(100); }},
        {"SetTagName", [&] { null.SetTagName("Changed"); }},
        {"SetAttribute", [&] { null.SetAttribute("a", "1"); }},
        {"SetCDataText", [&] { null.SetCDataText(0, "c"); }},
        {"SetB", [&] { null.SetB(0, 1); }},
        {"SetBoolean", [&] { null.SetBoolean(0, true); }},
        {"SetI1", [&] { null.SetI1(0, 1); }},
        {"SetI2", [&] { null.SetI2(0, 1); }},
        {"SetI4", [&] { null.SetI4(0, 1); }},
        {"SetI8", [&] { null.SetI8(0, 1); }},
        {"SetU1", [&] { null.SetU1(0, 1); }},
        {"SetU2", [&] { null.SetU2(0, 1); }},
        {"SetU4", [&] { null.SetU4(0, 1); }},
        {"SetU8", [&] { null.SetU8(0, 1); }},
        {"SetF4", [&] { null.SetF4(0, 1); }},
        {"SetF8", [&] { null.SetF8(0, 1); }},
        {"SetU4Value", [&] { null.SetU4Value(1); }},
        {"SetString", [&] { null.SetString("x"); }},
        {"SetFixedLength", [&] { null.SetFixedLength(3); }},
        {"AddItem", [&] { EXPECT_EQ(&null.AddItem(), &null); null.AddItem().SetU4Value(1); }},
        {"GetItem", [&] { EXPECT_EQ(&null.GetItem(2), &null); null.GetItem(0).SetString("x"); }},
        {"SetItem", [&] { null.SetItem(0, source); }},
        {"DeleteItem", [&] { null.DeleteItem(0); }},
        {"GetOrAddItem", [&] { EXPECT_EQ(&null.GetOrAddItem("C"), &null);
                               // The returned item is the null item, so the write is ignored.
                               null.GetOrAddItem("C").SetU4Value(1); }},
        {"Item", [&] { EXPECT_EQ(&null.Item("XML_LIST"), &null); null.Item("x").SetU4Value(1); }},
        {"FindItem", [&] { JexXmlItem* f = nullptr; EXPECT_FALSE(null.FindItem("XML_LIST", f));
                           // Even the null item's own tag is not found, and the out-pointer is set
                           // to the null item.
                           EXPECT_EQ(f, &null); }},
        {"ItemExists", [&] { EXPECT_FALSE(null.ItemExists("XML_LIST")); }},
        {"copy assignment", [&] { null = source; }},
        {"move assignment", [&] { JexXmlItem s = source; null = std::move(s); }},
        {"SetXmlText", [&] { null.SetXmlText("<a JEX_TYPE=\"U4\">1</a>"); }},
        {"LoadFromFile", [&] { null.LoadFromFile("/proc/self/status"); }},
        {"LoadFromStream", [&] { EXPECT_FALSE(null.LoadFromStream(stream)); }},
        {"ReadBinary", [&] { int64_t p = 0;
                             // The read is refused and the position p is not advanced.
                             EXPECT_FALSE(null.ReadBinary(encoded.data(),
                                                          static_cast<int64_t>(encoded.size()), p));
                             // The position must still be at the start.
                             EXPECT_EQ(p, 0); }},
        {"FromXml", [&] { JexXmlItem::FromXml(null, "<a>b</a>"); }},
        {"SaveToStream", [&] { JexMemoryStream s; null.SaveToStream(s); EXPECT_EQ(s.GetSize(), 0); }},
    };
    // After each mutator every observable property must match a new item.
    for (const auto& [name, mutate] : mutators) {
        SCOPED_TRACE(name);
        mutate();
        EXPECT_TRUE(ItemsEqual(null, JexXmlItem()));
        EXPECT_EQ(null.GetType(), JexXmlItem::TypeNone);
        EXPECT_EQ(null.GetTagName(), "XML_LIST");
        EXPECT_EQ(null.GetCount(), 0);
        EXPECT_EQ(null.GetDataLength(), 0);
        EXPECT_EQ(null.GetData(), nullptr);
        EXPECT_TRUE(null.GetAttributes().empty());
        EXPECT_TRUE(null.GetCDataTexts().empty());
        EXPECT_EQ(null.GetFixedLength(), -1);
        EXPECT_EQ(null.ToString(), "");
        EXPECT_EQ(null.GetXmlText(), "");
        EXPECT_EQ(null.GetU4Value(), 0u);
        EXPECT_EQ(null.GetU4(0), 0u);
        // The null item reports even a valid code as invalid, with element size 0.
        EXPECT_FALSE(null.IsValidType(JexXmlItem::TypeU4));
        EXPECT_EQ(null.GetElementSize(JexXmlItem::TypeU4), 0);
        // IsNull is the only property where it differs from a new item.
        EXPECT_TRUE(null.IsNull());
    }
}
