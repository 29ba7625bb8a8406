// The port server's message templates and field readers.
#include "server/OstrelBusMessages.h"

#include "common/JexXmlItem.h"
#include "transport/JexMmfMessageTemplates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Tag, type and (for value items) the first U4 element of every item, depth-first.
std::vector<std::string> Shape(JexXmlItem& item) {
    // Shape returns one string per item, with each child's lines indented two spaces below its
    // parent. Two trees therefore compare equal as vectors only when their tags, types, shown
    // values and nesting all match.
    std::vector<std::string> out;
    std::string line = item.GetTagName() + ":" + std::to_string(item.GetType());
    // U4 items show their first element and text items their string. Binary items show only their
    // data length, such as "#0" for empty data. Other types show just the tag and the type.
    if (item.GetType() == JexXmlItem::TypeU4) line += "=" + std::to_string(item.GetU4(0));
    if (item.GetType() == JexXmlItem::TypeA) line += "=" + item.ToString();
    if (item.GetType() == JexXmlItem::TypeB) line += "#" + std::to_string(item.GetDataLength());
    out.push_back(line);
    // Only list items are descended. Each child's own lines come back from the recursive call and
    // get two more spaces in front.
    if (item.GetType() == JexXmlItem::TypeL)
        for (int i = 0; i < item.GetCount(); ++i)
            for (auto& child : Shape(item.GetItem(i))) out.push_back("  " + child);
    return out;
}

// Parses template text into an item that is returned by value, so each case gets its own tree to
// inspect or change.
JexXmlItem Parse(const std::string& text) {
    JexXmlItem item;
    item.SetXmlText(text);
    return item;
}

TEST(OstrelBusMessagesTest, TemplatesParseToTheirTrees) {
    // The type codes come from the item class's constants rather than literal numbers, so the
    // expected shapes follow whatever those constants are.
    const int L = JexXmlItem::TypeL, A = JexXmlItem::TypeA, U4 = JexXmlItem::TypeU4, B = JexXmlItem::TypeB;
    auto l = [](const char* tag, int type) { return std::string(tag) + ":" + std::to_string(type); };
    auto u4 = [&](const char* tag, int value) { return l(tag, U4) + "=" + std::to_string(value); };
    struct Case {
        const std::string& text;
        std::vector<std::string> shape;
    };
    // Each case pairs a template with its expected depth-first shape. Leading spaces encode depth:
    // four spaces put DeviceId two levels below Message, inside BinaryData.
    const Case cases[] = {
        {ostrel::BinarySetRequestTemplateText(),
         {l("Message", L), "  " + l("Name", A) + "=BinarySetRequest", "  " + l("BinaryData", L),
          "    " + u4("DeviceId", 1), "    " + u4("Port", 1), "    " + u4("WordLength", 1),
          "    " + l("Data", B) + "#0"}},
        {ostrel::BinaryGetRequestTemplateText(),
         {l("Message", L), "  " + l("Name", A) + "=BinaryGetRequest", "  " + l("BinaryData", L),
          "    " + u4("DeviceId", 1), "    " + u4("Port", 1)}},
        {ostrel::DeviceStatusUpdateTemplateText(),
         {l("Message", L), "  " + l("Name", A) + "=DeviceStatusUpdate", "  " + l("BinaryData", L),
          "    " + u4("DeviceId", 1), "    " + u4("IsConnected", 0), "    " + u4("IsWarning", 0)}},
        {ostrel::DeviceStatusUpdateWithCycleTimeTemplateText(),
         {l("Message", L), "  " + l("Name", A) + "=DeviceStatusUpdate", "  " + l("BinaryData", L),
          "    " + u4("DeviceId", 1), "    " + u4("IsConnected", 0), "    " + u4("IsWarning", 0),
          "    " + u4("CycleTime", 0)}},
        {ostrel::PortSetRequestTemplateText(),
         {l("Message", L), "  " + l("Name", A) + "=PortSetRequest", "  " + l("PortSetList", L),
          "    " + l("Port", L), "      " + u4("ID", 1), "      " + u4("Value", 1)}},
    };
    for (const Case& c : cases) {
        JexXmlItem item = Parse(c.text);
        // Streaming the template text on a mismatch shows which case failed.
        EXPECT_EQ(Shape(item), c.shape) << c.text;
    }
}

// The server's template wraps the request in an Item whose Name attribute names it, and the
// Message inside must have the same shape as the bare template.
TEST(OstrelBusMessagesTest, WrappedTemplatesHoldTheSameMessage) {
    JexXmlItem server = Parse(ostrel::ServerBinarySetTemplateText());
    EXPECT_EQ(server.GetTagName(), "Item");
    EXPECT_EQ(server.GetAttribute("Name"), "BinarySetRequest");
    JexXmlItem bare = Parse(ostrel::BinarySetRequestTemplateText());
    EXPECT_EQ(Shape(server.Item("Message")), Shape(bare));

    // The client's list is read by a send-only bus end's template store.
    JexMmfMessageTemplates templates;
    templates.SetXmlText(ostrel::ClientMessageListText());
    // Both request names must load from the client's list, and each loaded template's Name text
    // must equal the name it was loaded by.
    for (const char* name : {ostrel::kBinarySetRequest, ostrel::kBinaryGetRequest}) {
        JexXmlItem loaded = templates.Load(name);
        EXPECT_EQ(loaded.Item("Name").ToString(), name);
    }
}

TEST(OstrelBusMessagesTest, FieldsAreFoundAtAnyDepthAndMissingOnesReadZero) {
    JexXmlItem flat = Parse(ostrel::BinarySetRequestTemplateText());
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so the read further down
    // only matches if the field is read as unsigned.
    flat.Item("Port").SetU4(0, 4000000000u);  // read as unsigned
    flat.Item("Data").SetData("AB", 2);
    // The same request placed two levels deeper, under Outer and Middle, shows that fields are
    // found by searching the tree, not at a fixed path.
    JexXmlItem wrapped;
    wrapped.SetTagName("Outer");
    JexXmlItem& middle = wrapped.AddItem();
    middle.SetTagName("Middle");
    middle.AddItem() = flat;

    for (JexXmlItem* body : {&flat, &wrapped}) {
        EXPECT_EQ(ostrel::ReadU4Field(*body, "Port"), 4000000000u);
        EXPECT_EQ(ostrel::ReadU4Field(*body, "DeviceId"), 1u);
        EXPECT_EQ(ostrel::ReadBytesField(*body, "Data"), "AB");
        // The set template has no CycleTime, so it reads zero. Absent byte and text fields read
        // empty.
        EXPECT_EQ(ostrel::ReadU4Field(*body, "CycleTime"), 0u);
        EXPECT_EQ(ostrel::ReadBytesField(*body, "Missing"), "");
        EXPECT_EQ(ostrel::ReadTextField(*body, "Name"), "BinarySetRequest");
        EXPECT_EQ(ostrel::ReadTextField(*body, "Missing"), "");
    }

    // A get request carrying a WordLength field reads like one without it.
    JexXmlItem get = Parse(ostrel::BinaryGetRequestTemplateText());
    // withLength starts out equal to get and gains a WordLength of 7 inside BinaryData. DeviceId
    // and Port must then read the same in both messages.
    JexXmlItem withLength = get;
    JexXmlItem& extra = withLength.Item("BinaryData").AddItem();
    extra.SetTagName("WordLength");
    extra.SetU4(0, 7);
    for (const char* tag : {"DeviceId", "Port"})
        EXPECT_EQ(ostrel::ReadU4Field(get, tag), ostrel::ReadU4Field(withLength, tag));
}

// Only a text names a message: a "Name" of another type reads as no name, whatever its text
// form would be (a list's holds its children's texts).
TEST(OstrelBusMessagesTest, ANameOfAnotherTypeThanTextReadsEmpty) {
    // Each setter makes Name something other than a text item: a float, an unsigned, a boolean, or
    // a list whose text child holds the request's own name.
    const std::vector<std::function<void(JexXmlItem&)>> names = {
        [](JexXmlItem& name) { name.SetF8(0, 1.7e308); },
        [](JexXmlItem& name) { name.SetU4(0, 7); },
        [](JexXmlItem& name) { name.SetBoolean(0, true); },
        [](JexXmlItem& name) {
            JexXmlItem& text = name.AddItem();
            text.SetTagName("Text");
            text.SetString("BinarySetRequest");
        },
    };
    for (size_t i = 0; i < names.size(); ++i) {
        // The traced index shows which of the four setters failed.
        SCOPED_TRACE(i);
        JexXmlItem message = Parse(ostrel::BinarySetRequestTemplateText());
        JexXmlItem& name = message.Item("Name");
        // Replacing the item drops the template's text before the tag is restored, so only the
        // setter decides Name's type.
        name = JexXmlItem();
        name.SetTagName("Name");
        names[i](name);
        // A non-empty text form proves Name holds content, so the empty read below comes from its
        // type alone.
        EXPECT_NE(name.ToString(), "");
        EXPECT_EQ(ostrel::ReadTextField(message, "Name"), "");
    }
}

// A bus id joins the server name with a suffix: "_MMFEVENT" for the server's bus, or
// "_JEXOSTRELDEVICE_" followed by the device name for a device's bus.
TEST(OstrelBusMessagesTest, BusIdsJoinTheNames) {
    EXPECT_EQ(ostrel::ServerBusId("PLANT1"), "PLANT1_MMFEVENT");
    EXPECT_EQ(ostrel::DeviceBusId("PLANT1", "MX01"), "PLANT1_JEXOSTRELDEVICE_MX01");
}

} // namespace
