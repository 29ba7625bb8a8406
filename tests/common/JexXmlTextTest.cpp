// The XML text form of the data item: the writer's exact layout, the reader's rules, round
// trips of every type, and the reader's limits on hostile text.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "common/JexXmlItem.h"
#include "tests/support/TestSupport.h"
#include "tests/common/ItemTreeEquality.h"

namespace {

using itemtest::ItemsEqual;

// Tests JexXmlItem's XML text: the typed form from GetXmlText with JEX_TYPE and JEX_ITEM_NUMBER
// attributes, the plain form from GetPlainXmlText without them, reading through FromXml and
// SetXmlText, and LoadFromFile. Typed texts are read back and compared with ItemsEqual; plain
// texts come back as text items holding what the writer wrote. Reader cases are checked through
// the typed text of what was read, so the writer's layout fixes what they expect. N is the CRLF
// the writer puts between lines, and each nesting level indents by four blanks.
const std::string N = "\r\n";

// The example message: a list with an attribute and four children of four kinds.
JexXmlItem MakeMessage() {
    JexXmlItem message;
    message.SetTagName("Message");
    message.SetType(JexXmlItem::TypeL);
    message.SetAttribute("Name", "Title");
    // SetU4Value gives a U4 with one element, hence JEX_ITEM_NUMBER="1" below.
    message.GetOrAddItem("Value").SetU4Value(7);
    message.GetOrAddItem("Title").SetString("hello");
    JexXmlItem& flags = message.GetOrAddItem("Flags");
    flags.SetBoolean(0, true);
    flags.SetBoolean(1, false);
    // An empty list is written self-closing and followed by an empty line, as the expected text
    // shows.
    message.GetOrAddItem("Empty").SetType(JexXmlItem::TypeL);
    return message;
}

// Returns the item even when FromXml fails, so tests can inspect what a failed read left set;
// result, when given, receives the outcome.
JexXmlItem Parse(const std::string& text, bool* result = nullptr) {
    JexXmlItem item;
    const bool ok = JexXmlItem::FromXml(item, text);
    if (result != nullptr) *result = ok;
    return item;
}

TEST(JexXmlTextTest, WorkedExampleIsWrittenByteForByteAndReadBack) {
    const JexXmlItem message = MakeMessage();
    // JEX_ITEM_NUMBER counts a list's children (4), a value's elements (1 for the U4, 2 for the
    // booleans) and a text's characters (5 for "hello"); JEX_TYPE and JEX_ITEM_NUMBER come before
    // the item's own attributes.
    const std::string typed =
        "<Message JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"4\" Name=\"Title\">" + N +
        "    <Value JEX_TYPE=\"U4\" JEX_ITEM_NUMBER=\"1\">7</Value>" + N +
        "    <Title JEX_TYPE=\"A\" JEX_ITEM_NUMBER=\"5\">hello</Title>" + N +
        "    <Flags JEX_TYPE=\"BOOLEAN\" JEX_ITEM_NUMBER=\"2\">True False</Flags>" + N +
        "    <Empty JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"0\"/>" + N +
        N +
        "</Message>";
    // The plain text keeps the same layout and the item's own attributes, but drops every JEX_
    // attribute.
    const std::string plain = "<Message Name=\"Title\">" + N +
                              "    <Value>7</Value>" + N +
                              "    <Title>hello</Title>" + N +
                              "    <Flags>True False</Flags>" + N +
                              "    <Empty/>" + N +
                              N +
                              "</Message>";
    EXPECT_EQ(message.GetXmlText(), typed);
    EXPECT_EQ(message.GetPlainXmlText(), plain);
    // ToString of a list gives its typed XML text.
    EXPECT_EQ(message.ToString(), typed);

    JexXmlItem fromTyped;
    fromTyped.SetXmlText(typed);
    EXPECT_TRUE(ItemsEqual(fromTyped, message));

    // Without types the reader cannot tell the children's kinds. Each child comes back as text
    // holding what the writer wrote, and Message is a list only because it has child elements.
    JexXmlItem fromPlain;
    fromPlain.SetXmlText(plain);
    ASSERT_EQ(fromPlain.GetType(), JexXmlItem::TypeL);
    ASSERT_EQ(fromPlain.GetCount(), 4);
    EXPECT_EQ(fromPlain.GetAttribute("Name"), "Title");
    const struct {
        const char* tag;
        const char* text;
    } children[] = {{"Value", "7"}, {"Title", "hello"}, {"Flags", "True False"}, {"Empty", ""}};
    for (int i = 0; i < 4; ++i) {
        JexXmlItem& child = fromPlain.GetItem(i);
        EXPECT_EQ(child.GetTagName(), children[i].tag);
        EXPECT_EQ(child.GetType(), JexXmlItem::TypeA) << children[i].tag;
        EXPECT_EQ(child.ToString(), children[i].text);
    }
    // The empty list comes back as an empty text with count 0, not as a list.
    EXPECT_EQ(fromPlain.GetItem(3).GetCount(), 0);
}

// One item of every type, filled with the extremes of its elements.
std::vector<JexXmlItem> ItemsOfEveryType() {
    std::vector<JexXmlItem> items;
    // add returns a reference into the vector, and the next emplace_back may move the elements, so
    // each reference below is used only before the next call to add.
    auto add = [&items](const char* tag) -> JexXmlItem& {
        items.emplace_back();
        items.back().SetTagName(tag);
        return items.back();
    };
    JexXmlItem& b = add("Bytes");
    // 70 bytes is more than the 32 the writer puts on one line (see the 33-byte case), so the
    // bytes span three lines; i * 37 + 5 wraps in the cast, e.g. i = 7 gives 264, kept as 8.
    for (int i = 0; i < 70; ++i) b.SetB(i, static_cast<uint8_t>(i * 37 + 5));
    JexXmlItem& flags = add("Flags");
    flags.SetBoolean(0, true);
    flags.SetBoolean(1, false);
    flags.SetBoolean(2, true);
    JexXmlItem& text = add("Text");
    // Leading, doubled and trailing blanks and a CRLF inside the text must survive both forms.
    text.SetString(" two  blanks\r\nand a line ");
    JexXmlItem& fixed = add("Fixed");
    // The fixed length is set before the text, which is shorter than it.
    fixed.SetFixedLength(6);
    fixed.SetString("ab");
    JexXmlItem& i1 = add("I1");
    i1.SetI1(0, -128);
    i1.SetI1(1, 127);
    i1.SetI1(2, 0);
    JexXmlItem& i2 = add("I2");
    i2.SetI2(0, -32768);
    i2.SetI2(1, 32767);
    JexXmlItem& i4 = add("I4");
    // Each integer type holds its minimum and maximum, so a cut or a sign error in writing or
    // reading would show.
    i4.SetI4(0, std::numeric_limits<int32_t>::min());
    i4.SetI4(1, std::numeric_limits<int32_t>::max());
    i4.SetI4(2, -1);
    JexXmlItem& i8 = add("I8");
    i8.SetI8(0, std::numeric_limits<int64_t>::min());
    i8.SetI8(1, std::numeric_limits<int64_t>::max());
    JexXmlItem& u1 = add("U1");
    u1.SetU1(0, 255);
    u1.SetU1(1, 0);
    JexXmlItem& u2 = add("U2");
    u2.SetU2(0, 65535);
    JexXmlItem& u4 = add("U4");
    u4.SetU4(0, 4294967295u);
    u4.SetU4(1, 1);
    JexXmlItem& u8 = add("U8");
    u8.SetU8(0, std::numeric_limits<uint64_t>::max());
    u8.SetU8(1, 0);
    JexXmlItem& f4 = add("F4");
    // 1.5, -0.125 and 1048576 (2 to the 20th) are exact in a float, so the text round trip gives
    // back the same value.
    f4.SetF4(0, 1.5);
    f4.SetF4(1, -0.125);
    f4.SetF4(2, 1048576.0);
    JexXmlItem& f8 = add("F8");
    // The F8 values need at most six decimals, the precision the writer keeps (see "F8 six
    // decimals"), so their written text reads back as the same value.
    f8.SetF8(0, 0.333333);
    f8.SetF8(1, -12345678.5);
    f8.SetF8(2, 0.0);
    JexXmlItem& list = add("List");
    // The nested list holds an I2, an empty list and an empty text, which tests the empty children
    // one level down.
    list.GetOrAddItem("Inner").SetI2(0, 5);
    list.GetOrAddItem("EmptyList").SetType(JexXmlItem::TypeL);
    list.GetOrAddItem("EmptyText").SetString("");
    JexXmlItem& emptyList = add("EmptyList");
    emptyList.SetType(JexXmlItem::TypeL);
    return items;
}

TEST(JexXmlTextTest, EveryTypeRoundTripsTypedAndPlain) {
    for (const JexXmlItem& original : ItemsOfEveryType()) {
        SCOPED_TRACE(original.GetTagName());
        bool ok = false;
        const JexXmlItem typed = Parse(original.GetXmlText(), &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(ItemsEqual(typed, original));

        // Without type attributes every value comes back as the text the writer put there.
        const JexXmlItem plain = Parse(original.GetPlainXmlText(), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(plain.GetTagName(), original.GetTagName());
        switch (original.GetType()) {
        case JexXmlItem::TypeL:
            // A list with children stays a list; an empty list is written self-closing, so it
            // reads back as an empty text.
            EXPECT_EQ(plain.GetType(), original.GetCount() == 0 ? JexXmlItem::TypeA
                                                                 : JexXmlItem::TypeL);
            EXPECT_EQ(plain.GetCount(), original.GetCount());
            break;
        case JexXmlItem::TypeB:
            // The bytes start on a line of their own; the text keeps that layout.
            EXPECT_EQ(plain.GetType(), JexXmlItem::TypeA);
            // For a top-level item the bytes follow "\r\n" and two blanks, the level's indent plus
            // two; one level deeper, the 33-byte case shows six.
            EXPECT_EQ(plain.ToString().substr(0, 4), "\r\n  ");
            break;
        default:
            EXPECT_EQ(plain.GetType(), JexXmlItem::TypeA);
            // Every other type writes its elements as the same text ToString gives, so the plain
            // read, a text item, matches it.
            EXPECT_EQ(plain.ToString(), original.ToString());
        }
    }
    // All of them as children of one list, one level deeper.
    JexXmlItem root;
    root.SetTagName("Root");
    int index = 0;
    // SetItem with indices 0 to 15 makes all 16 items children of the root, in order.
    for (const JexXmlItem& item : ItemsOfEveryType()) root.SetItem(index++, item);
    EXPECT_TRUE(ItemsEqual(Parse(root.GetXmlText()), root));
}

TEST(JexXmlTextTest, WriterLayoutCases) {
    struct Case {
        const char* name;
        JexXmlItem item;
        std::string text;  // GetXmlText
    };
    std::vector<Case> cases;
    {
        JexXmlItem bytes;
        bytes.SetTagName("B");
        // Bytes 0 to 32: the 33rd byte forces a second line.
        for (int i = 0; i < 33; ++i) bytes.SetB(i, static_cast<uint8_t>(i));
        std::string first;
        // Builds "00 01 ... 0F 10 ... 1F": the first hex digit is 0 below 16 and 1 otherwise, the
        // second is "0123456789ABCDEF"[i % 16], e.g. i = 26 gives "1A".
        for (int i = 0; i < 32; ++i) first += (i == 0 ? "" : " ") + std::string(i < 16 ? "0" : "1") + "0123456789ABCDEF"[i % 16];
        // Nested one level so that the indentation shows.
        JexXmlItem list;
        list.SetTagName("L");
        list.SetItem(0, bytes);
        // The first line of bytes follows six blanks, four for the level and two more; the 33rd
        // byte, 20, goes on the next line after seven blanks.
        cases.push_back({"33 bytes", list,
                         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N +
                             "    <B JEX_TYPE=\"B\" JEX_ITEM_NUMBER=\"33\">" + N + "      " +
                             first + N + "       20</B>" + N + "</L>"});
    }
    {
        JexXmlItem third;
        third.SetTagName("F");
        // With six decimals 1/3 is written 0.333333, 2.0 loses its trailing zeros to "2", and
        // 0.0000001 rounds to "0".
        third.SetF8(0, 1.0 / 3.0);
        third.SetF8(1, 2.0);
        third.SetF8(2, 0.0000001);
        cases.push_back({"F8 six decimals", third,
                         "<F JEX_TYPE=\"F8\" JEX_ITEM_NUMBER=\"3\">0.333333 2 0</F>"});
    }
    {
        JexXmlItem list;
        list.SetTagName("L");
        list.AddItem();                       // no type: not written, still counted
        list.AddItem().SetU1(0, 1);           // never named
        list.AddItem().SetTagName("");        // named empty, no type yet
        list.GetItem(2).SetU1(0, 2);
        // Only two children are written, yet JEX_ITEM_NUMBER is 3; the child never named is
        // written as XML_LIST, the one named "" as XML.
        cases.push_back({"untyped and unnamed children", list,
                         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"3\">" + N +
                             "    <XML_LIST JEX_TYPE=\"U1\" JEX_ITEM_NUMBER=\"1\">1</XML_LIST>" +
                             N + "    <XML JEX_TYPE=\"U1\" JEX_ITEM_NUMBER=\"1\">2</XML>" + N +
                             "</L>"});
    }
    {
        JexXmlItem list;
        list.SetTagName("L");
        list.GetOrAddItem("E").SetType(JexXmlItem::TypeL);
        list.GetOrAddItem("T").SetString("x");
        // An empty list inside a list is followed by an empty line before its next sibling.
        cases.push_back({"empty list is followed by an empty line", list,
                         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"2\">" + N +
                             "    <E JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"0\"/>" + N + N +
                             "    <T JEX_TYPE=\"A\" JEX_ITEM_NUMBER=\"1\">x</T>" + N + "</L>"});
        JexXmlItem empty;
        empty.SetTagName("E");
        empty.SetType(JexXmlItem::TypeL);
        // At the top no empty line follows, so the text ends at "/>".
        cases.push_back({"empty line trimmed at the top", empty,
                         "<E JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"0\"/>"});
    }
    {
        JexXmlItem list;
        list.SetTagName("L");
        list.GetOrAddItem("V").SetI4(0, -3);
        // A value's CDATA text goes after its elements on a new line, indented eight blanks, and
        // its end tag then starts at column 0.
        list.GetItem(0).SetCDataText(0, "a<b");
        // Setting section 1 of the list also yields a section 0, written empty as "<![CDATA[]]>";
        // a list's sections follow its children, each on its own line at column 0.
        list.SetCDataText(1, "two");
        cases.push_back({"CDATA of a list and of a value", list,
                         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N +
                             "    <V JEX_TYPE=\"I4\" JEX_ITEM_NUMBER=\"1\">-3" + N +
                             "        <![CDATA[a<b]]>" + N + "</V>" + N + "<![CDATA[]]>" + N +
                             "<![CDATA[two]]>" + N + "</L>"});
    }
    {
        JexXmlItem fixed;
        fixed.SetTagName("A");
        fixed.SetType(JexXmlItem::TypeA);
        // A fixed length of 0 is still written.
        fixed.SetFixedLength(0);
        fixed.SetAttribute("z", "1");
        // Attributes are written sorted by name, b before z, whatever order they were set in; an
        // empty value is written as "".
        fixed.SetAttribute("b", "");
        cases.push_back({"fixed length and sorted attributes", fixed,
                         "<A JEX_TYPE=\"A\" JEX_ITEM_NUMBER=\"0\" JEX_FIXED_LENGTH=\"0\" b=\"\" "
                         "z=\"1\"/>"});
        JexXmlItem none;
        none.SetAttribute("x", "1");
        // An item with no type writes nothing, not even its attribute.
        cases.push_back({"no type writes nothing", none, ""});
        JexXmlItem noElements;
        noElements.SetTagName("U");
        noElements.SetType(JexXmlItem::TypeU2);
        // A value type with no elements gets a start tag and an end tag, where an empty list gets
        // a self-closing one.
        cases.push_back({"value type without elements", noElements,
                         "<U JEX_TYPE=\"U2\" JEX_ITEM_NUMBER=\"0\"></U>"});
    }
    for (const Case& c : cases) EXPECT_EQ(c.item.GetXmlText(), c.text) << c.name;
    EXPECT_EQ(JexXmlItem::NullItem.GetXmlText(), "");
    // cases[6] is the fixed-length item; its plain text drops JEX_FIXED_LENGTH along with the
    // other JEX_ attributes.
    EXPECT_EQ(cases[6].item.GetPlainXmlText(), "<A b=\"\" z=\"1\"/>");
}

// Reader cases, each checked by the typed text of what was read ("" for no type).
TEST(JexXmlTextTest, ReaderCases) {
    // The attributes of a text item up to its count; each case appends the count with its quotes.
    const std::string a = " JEX_TYPE=\"A\" JEX_ITEM_NUMBER=";
    struct Case {
        const char* name;
        std::string input;
        bool result;
        std::string read;
    };
    // Worked reads: pieces split on single blanks, so "1  2" has an empty middle piece, read as 0;
    // the unknown "i4" leaves the 3-character text "1 2"; jex_type counts, but the item number 9
    // is replaced by the count read; 4294967297 is 2 to the 32nd plus 1 and keeps 1 in an I4; in
    // I1, 200 becomes -56 and -129 becomes 127, each shifted by 256; "a = \"1\"" gives the value `
    // "1`.
    const Case cases[] = {
        {"declaration and comments", "<?xml version=\"1.0\"?>\r\n<!-- first -->\r\n<R>\r\n <A>1</A>\r\n <!-- <C>x</C> -->\r\n <B>2</B>\r\n</R>\r\nafter",
         true, "<R JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"2\">" + N + "    <A" + a + "\"1\">1</A>" + N +
                   "    <B" + a + "\"1\">2</B>" + N + "</R>"},
        {"two blanks give an empty element", "<V JEX_TYPE=\"I4\">1  2</V>", true,
         "<V JEX_TYPE=\"I4\" JEX_ITEM_NUMBER=\"3\">1 0 2</V>"},
        {"type names are case-sensitive", "<V JEX_TYPE=\"i4\">1 2</V>", true,
         "<V" + a + "\"3\">1 2</V>"},
        {"reserved attribute names are not", "<V jex_type=\"U2\" Jex_Item_Number=\"9\">7</V>",
         true, "<V JEX_TYPE=\"U2\" JEX_ITEM_NUMBER=\"1\">7</V>"},
        {"booleans", "<F JEX_TYPE=\"BOOLEAN\">true 1 yes</F>", true,
         "<F JEX_TYPE=\"BOOLEAN\" JEX_ITEM_NUMBER=\"3\">True True False</F>"},
        {"fixed length pads", "<T JEX_TYPE=\"A\" JEX_FIXED_LENGTH=\"4\">ab</T>", true,
         "<T" + a + "\"4\" JEX_FIXED_LENGTH=\"4\">ab  </T>"},
        {"list ignores its text", "<L JEX_TYPE=\"L\">text</L>", true,
         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"0\"/>"},
        {"text around a child is dropped", "<U JEX_TYPE=\"U4\">before<Sub></Sub>after</U>", true,
         "<U JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N + "    <Sub" + a + "\"0\"/>" + N + "</U>"},
        {"text keeps its blanks", "<T> word </T>", true, "<T" + a + "\"6\"> word </T>"},
        {"self-closing", "<E a=\"1\"/>", true, "<E" + a + "\"0\" a=\"1\"/>"},
        {"self-closing with a blank", "<E a=\"1\" />", true, "<E" + a + "\"0\" a=\"1\"/>"},
        {"self-closing with a line break and no attribute", "<L><E\r\n/></L>", true,
         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N + "    <E" + a + "\"0\"/>" + N + "</L>"},
        {"no end tag keeps name and attributes", "<E a=\"1\">text", false,
         ""},
        {"nested elements of one name", "<N><N><N/></N></N>", true,
         "<N JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N +
             "    <N JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N + "        <N" + a + "\"0\"/>" +
             N + "    </N>" + N + "</N>"},
        {"nested and sibling elements of one name",
         "<R><N><N>1</N></N><N>2</N><N><N><N>3</N></N></N></R>", true,
         "<R JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"3\">" + N + "    <N JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N +
             "        <N" + a + "\"1\">1</N>" + N + "    </N>" + N + "    <N" + a + "\"1\">2</N>" + N +
             "    <N JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N +
             "        <N JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N + "            <N" + a +
             "\"1\">3</N>" + N + "        </N>" + N + "    </N>" + N + "</R>"},
        {"equals sign inside a value", "<E a=\"x=y\" b=\"\"/>", true,
         "<E" + a + "\"0\" a=\"x=y\" b=\"\"/>"},
        {"blanks around the equals sign stay in the value", "<E a = \"1\"/>", true,
         "<E" + a + "\"0\" a=\" \"1\"/>"},
        {"start tag broken over lines",
         "<E\r\n    a=\"1\"\r\n    JEX_TYPE=\"U1\"\r\n>5</E\r\n>", true,
         "<E JEX_TYPE=\"U1\" JEX_ITEM_NUMBER=\"1\" a=\"1\">5</E>"},
        {"a match that starts with its equals sign is skipped",
         "<E a=\"1\"=\"2\" b=\"3\"/>", true, "<E" + a + "\"0\" a=\"1\"/>"},
        {"end tag with blanks", "<V JEX_TYPE=\"I2\">-4</V  >", true,
         "<V JEX_TYPE=\"I2\" JEX_ITEM_NUMBER=\"1\">-4</V>"},
        {"cut-off end tag", "<V>x</V", false, ""},
        {"CDATA sections of a list",
         "<L><![CDATA[a<b>]]><V>1</V><![CDATA[]]></L>", true,
         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"1\">" + N + "    <V" + a + "\"1\">1</V>" + N +
             "<![CDATA[a<b>]]>" + N + "<![CDATA[]]>" + N + "</L>"},
        {"unclosed CDATA section", "<L><V>1</V><![CDATA[x></L>", false, ""},
        {"child without end tag", "<L><V>1</V><W>2</L>", false, ""},
        {"end tags and stray markup between children are passed over",
         "<L><V>1</V></X>< 5 ><9><W>2</W></L>", true,
         "<L JEX_TYPE=\"L\" JEX_ITEM_NUMBER=\"2\">" + N + "    <V" + a + "\"1\">1</V>" + N +
             "    <W" + a + "\"1\">2</W>" + N + "</L>"},
        {"numbers read like atol", "<V JEX_TYPE=\"I4\">+12x -7 x 4294967297</V>", true,
         "<V JEX_TYPE=\"I4\" JEX_ITEM_NUMBER=\"4\">12 -7 0 1</V>"},
        {"narrow integers keep their low bytes", "<V JEX_TYPE=\"I1\">200 -129</V>", true,
         "<V JEX_TYPE=\"I1\" JEX_ITEM_NUMBER=\"2\">-56 127</V>"},
        {"floats with exponent", "<V JEX_TYPE=\"F8\">1.5e2 -2E-1 .25 x</V>", true,
         "<V JEX_TYPE=\"F8\" JEX_ITEM_NUMBER=\"4\">150 -0.2 0.25 0</V>"},
        {"bytes in either case, other pieces 0", "<B JEX_TYPE=\"B\">\r\n  0a Ff\tG1 123</B>",
         true, "<B JEX_TYPE=\"B\" JEX_ITEM_NUMBER=\"4\">" + N + "  0A FF 01 00</B>"},
        {"no element at all", "just text", false, ""},
        {"closers before openers", "?> <? x ?> <!-- y --> --> <!-- <A>1</A>", false, ""},
    };
    // A failed read is still written out; an item that never got a type writes "".
    for (const Case& c : cases) {
        bool ok = false;
        const JexXmlItem item = Parse(c.input, &ok);
        EXPECT_EQ(ok, c.result) << c.name;
        EXPECT_EQ(item.GetXmlText(), c.read) << c.name;
    }

    // A failed read keeps what it had set.
    bool ok = true;
    // The tag and attribute were set before the missing end tag was found, and the type stays
    // TypeNone.
    JexXmlItem partial = Parse("<E a=\"1\">text", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(partial.GetTagName(), "E");
    EXPECT_EQ(partial.GetAttribute("a"), "1");
    EXPECT_EQ(partial.GetType(), JexXmlItem::TypeNone);
    // The first child was read whole and the second got its name before the read failed inside it,
    // so the list holds 2.
    partial = Parse("<L><A>1</A><B JEX_TYPE=\"U1\">2<C>x</B></L>", &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(partial.GetCount(), 2);
    EXPECT_EQ(partial.GetItem(0).ToString(), "1");
    EXPECT_EQ(partial.GetItem(1).GetTagName(), "B");
    // Text without markup leaves the item as it was.
    JexXmlItem unchanged;
    unchanged.SetU4Value(3);
    // Text with no markup fails without touching the item, which keeps its U4 value.
    EXPECT_FALSE(JexXmlItem::FromXml(unchanged, "no markup > here"));
    // The item was never named, so the writer uses XML_LIST.
    EXPECT_EQ(unchanged.GetXmlText(), "<XML_LIST JEX_TYPE=\"U4\" JEX_ITEM_NUMBER=\"1\">3</XML_LIST>");
    // Reading into NullItem fails, and after SetXmlText its tag is still XML_LIST, not A.
    EXPECT_FALSE(JexXmlItem::FromXml(JexXmlItem::NullItem, "<A>1</A>"));
    JexXmlItem::NullItem.SetXmlText("<A>1</A>");
    EXPECT_EQ(JexXmlItem::NullItem.GetTagName(), "XML_LIST");
}

TEST(JexXmlTextTest, FloatsIgnoreTheLocale) {
    // The German locale uses a comma as decimal separator; the written text must still use '.',
    // and reading must expect it.
    testsupport::ScopedGermanLocale german;
    // Skipped where the locale is not installed.
    if (!german.Active()) GTEST_SKIP() << "German locale not installed";
    JexXmlItem item;
    item.SetTagName("F");
    item.SetF4(0, 1.5);
    item.SetF4(1, -2.25);
    const std::string text = item.GetXmlText();
    EXPECT_EQ(text, "<F JEX_TYPE=\"F4\" JEX_ITEM_NUMBER=\"2\">1.5 -2.25</F>");
    const JexXmlItem read = Parse(text);
    EXPECT_EQ(read.GetF4(0), 1.5f);
    EXPECT_EQ(read.GetF4(1), -2.25f);
    // "1,5" reads as 1, since the comma ends the number.
    EXPECT_EQ(Parse("<F JEX_TYPE=\"F8\">3.75 1,5</F>").GetF8(1), 1.0);
}

// Hostile or large text ends quickly and never overflows the stack.
TEST(JexXmlTextTest, LargeAndHostileText) {
    using Clock = std::chrono::steady_clock;
    // 1048576 bytes of 'v', used both as an attribute value and as the text, so the item is a text
    // of that count.
    const std::string big(1 << 20, 'v');
    JexXmlItem item;
    item.SetXmlText("<E big=\"" + big + "\" small=\"s\">" + big + "</E>");
    EXPECT_EQ(item.GetAttribute("big"), big);
    EXPECT_EQ(item.GetAttribute("small"), "s");
    EXPECT_EQ(item.GetCount(), 1 << 20);

    // With sameName every level is <N>; otherwise the levels are numbered N0, N1, and so on, with
    // end tags in reverse order.
    auto nested = [](int depth, bool sameName) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) open += "<N" + (sameName ? "" : std::to_string(i)) + ">";
        for (int i = depth - 1; i >= 0; --i)
            close += "</N" + (sameName ? "" : std::to_string(i)) + ">";
        return open + "1" + close;
    };
    bool ok = false;
    // 256 levels read; 257 fail, also when every level has its own name.
    Parse(nested(256, true), &ok);
    EXPECT_TRUE(ok);
    Parse(nested(257, false), &ok);
    EXPECT_FALSE(ok);

    // Everything from here to the end of the loop below, 10000-deep nesting, 240000 bytes of marks
    // and 20000 rounds of stray pseudo-tags per name, must finish within 2 seconds.
    const auto start = Clock::now();
    Parse(nested(10000, true), &ok);
    EXPECT_FALSE(ok);
    Parse(nested(10000, false), &ok);
    EXPECT_FALSE(ok);
    std::string closers;
    // 20000 copies of a 12-byte run of closers and openers, 240000 bytes, come before a valid
    // element, and the read must still fail.
    for (int i = 0; i < 20000; ++i) closers += "?>--><!--<?<";
    Parse(closers + "<A>1</A>", &ok);
    EXPECT_FALSE(ok);
    // Many candidate tags that are no tags, for a name the index serves and for one it
    // cannot (a line end inside the name).
    for (const std::string name : {"a", "a\rb"}) {
        std::string stray = "<" + name + ">";
        // Each round adds "<name ", "</name " and "<name/ ", none of them closed by '>' in place,
        // so each one is only a candidate tag.
        for (int i = 0; i < 20000; ++i) stray += "<" + name + " </" + name + " <" + name + "/ ";
        Parse("<L>" + stray + "/></L>", &ok);
        EXPECT_FALSE(ok);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(JexXmlTextTest, LoadFromFile) {
    testsupport::TempDir dir("xmltext");
    const std::string path = dir.Str() + "/Config.xml";
    const std::string empty = dir.Str() + "/Empty.xml";
    {
        // Binary mode keeps the CRLF bytes as written.
        std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\"?>\r\n<Ostrel Name=\"S\">\r\n"
                                                 "    <Server>\r\n        <Port>3001</Port>\r\n"
                                                 "    </Server>\r\n</Ostrel>\r\n";
        // Constructing the stream creates an empty file.
        std::ofstream(empty, std::ios::binary);
    }
    JexXmlItem config;
    config.LoadFromFile(path);
    EXPECT_EQ(config.GetAttribute("Name"), "S");
    // Item("Port") finds Port even though it sits under Server, not directly under the root.
    EXPECT_EQ(config.Item("Port").ToString(), "3001");

    // An empty file, a missing file and a directory each leave the item as it was.
    for (const std::string& file : {empty, dir.Str() + "/Missing.xml", dir.Str()}) {
        JexXmlItem kept;
        kept.SetU4Value(5);
        kept.LoadFromFile(file);
        EXPECT_EQ(kept.GetU4Value(), 5u) << file;
        EXPECT_EQ(kept.GetType(), JexXmlItem::TypeU4);
    }
    // Loading into NullItem leaves it without a type.
    JexXmlItem::NullItem.LoadFromFile(path);
    EXPECT_EQ(JexXmlItem::NullItem.GetType(), JexXmlItem::TypeNone);
}

} // namespace
