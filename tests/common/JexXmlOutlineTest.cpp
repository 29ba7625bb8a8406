// The strict reading of a text's element structure: what it accepts (everything the writers
// of the system produce), where it finds its elements, and the line and words of each fault.
#include "common/JexXmlItem.h"
#include "common/JexXmlOutline.h"
#include "common/JexXmlReader.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Checks that JexXmlOutline::Read accepts the config files and the texts JexXmlItem writes, and
// records each element's tag, line and byte span with its children in text order. On a bad text
// Read returns false with a message "line N: ..." whose N equals FaultLine, and Root keeps an
// empty tag. Nesting is capped at JexXmlReader::MaxDepth, and long names are cut in messages.
// ConfigData reads a file from config/data under the parent of this source's directory, located
// through __FILE__, so these tests need that path to still reach the source tree when they run.
std::string ConfigData(const std::string& name) {
    return testsupport::ReadBytes(std::filesystem::path(__FILE__).parent_path().parent_path() / "config" / "data" / name);
}

// Every element's span holds its own start tag, and the children lie inside it, in order.
void ExpectSpansNest(const std::string& text, const JexXmlOutline::Element& element) {
    // An ASSERT in a void helper returns only from this call: a bad span stops the descent into
    // that element, but the test goes on. begin < end also means no span is ever empty.
    ASSERT_LT(element.begin, element.end);
    ASSERT_LE(element.end, text.size());
    // The span must open with '<' and the tag itself; this compares 1 + tag.size() bytes from
    // begin, e.g. the 5 bytes "<Root" for the tag Root.
    EXPECT_EQ(text.compare(element.begin, 1 + element.tag.size(), "<" + element.tag), 0) << element.tag;
    // A self-closing tag and an end tag both end in '>', so this holds for either form of element.
    EXPECT_EQ(text[element.end - 1], '>');
    // Starting at begin + 1 keeps a child from sharing its parent's '<'; each later child must
    // start at or after the previous child's end, so siblings never overlap and stay in text
    // order.
    size_t after = element.begin + 1;
    for (const auto& child : element.children) {
        EXPECT_GE(child.begin, after);
        EXPECT_LE(child.end, element.end);
        after = child.end;
        // The recursion checks grandchildren against the child's own span, not the parent's.
        ExpectSpansNest(text, child);
    }
}

TEST(JexXmlOutline, AcceptsWhatTheSystemWrites) {
    JexXmlItem typed;
    // The item holds a list, a U4, bytes and a fixed-length text, so both the typed and the plain
    // writer output of a nested item are read below.
    typed.SetXmlText("<Message><Body JEX_TYPE=\"L\"><Port JEX_TYPE=\"U4\">5</Port>"
                     "<Data JEX_TYPE=\"B\">01 02</Data><Name JEX_TYPE=\"A\" JEX_FIXED_LENGTH=\"4\">AB</Name></Body></Message>");
    // The last three texts hold forms the outline must let through: a "-->" in plain text, and
    // "<!--" or "<?" inside CDATA, when no matching mark follows. The last text adds a UTF-8 byte
    // order mark, "--" inside a comment, a blank before '=', a TAB between attributes, entities, a
    // bare '>' in text, an empty comment and a comment after the root.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"server file", ConfigData("OstrelServer.xml")},
        {"catalogue", ConfigData("MemoryDevice.xml")},
        {"OPC block file (8-bit comment)", ConfigData("OpcBlocks.xml")},
        {"typed item text", typed.GetXmlText()},
        {"plain item text", typed.GetPlainXmlText()},
        // Nothing after them that the reader would take differently.
        {"a '-->' with no comment after it", "<a>x --> y<b/></a>"},
        {"openers in a CDATA section with no closer after them", "<a><![CDATA[ <!-- <? ]]><b/></a>"},
        {"declaration, comments, mark and CDATA",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a -- b -->\n<a x =\"1\"\ty=\"&amp; ok\">t &lt; >"
         "<![CDATA[ <not/> an element ]]><?pi?><b/><!----></a>\n<!-- end -->\n"},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        JexXmlOutline outline;
        // FaultText is streamed so that a failing case shows why it was refused.
        ASSERT_TRUE(outline.Read(text)) << outline.FaultText();
        // A successful read leaves FaultLine at 0.
        EXPECT_EQ(outline.FaultLine(), 0);
        ExpectSpansNest(text, outline.Root());
    }
}

TEST(JexXmlOutline, KeepsWhereEveryElementStands) {
    const std::string text = "<!-- x -->\r\n<Root A=\"1\">\r\n  <One/>\r\n  <Two B=\"2\">\r\n    <Three>v</Three>\r\n"
                             "  </Two>\r\n</Root>\r\n";
    JexXmlOutline outline;
    ASSERT_TRUE(outline.Read(text));
    const auto& root = outline.Root();
    EXPECT_EQ(root.tag, "Root");
    EXPECT_EQ(root.line, 2);
    // The root's span starts at offset 12, after the 10 bytes of the comment and the 2 of "\r\n",
    // and stops before the final "\r\n", so it runs from "<Root" through "</Root>".
    EXPECT_EQ(text.substr(root.begin, root.end - root.begin), text.substr(12, text.size() - 12 - 2));
    ASSERT_EQ(root.children.size(), 2u);
    const auto& one = root.children[0];
    // A self-closing element's span is its tag alone.
    EXPECT_EQ(text.substr(one.begin, one.end - one.begin), "<One/>");
    EXPECT_EQ(one.line, 3);
    const auto& two = root.children[1];
    EXPECT_EQ(text.substr(two.begin, two.end - two.begin),
              "<Two B=\"2\">\r\n    <Three>v</Three>\r\n  </Two>");
    EXPECT_EQ(two.line, 4);
    ASSERT_EQ(two.children.size(), 1u);
    EXPECT_EQ(two.children[0].tag, "Three");
    EXPECT_EQ(two.children[0].line, 5);
    EXPECT_TRUE(two.children[0].children.empty());
}

TEST(JexXmlOutline, EachFaultGivesItsLine) {
    const std::string outOfPlace = "a comment or declaration mark ('<!--', '-->', '<?', '?>') out of place";
    struct Case {
        const char* name;
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"empty", "", "line 1: no root element"},
        {"blanks and comments only", "  \r\n<!-- x -->\r\n", "line 2: no root element"},
        {"plain text", "hello\n<a/>", "line 1: text before the root element"},
        {"text after the root", "<a/>\n\nrest", "line 3: content after the root element"},
        {"a second root", "<a/>\n<b/>\n", "line 2: content after the root element"},
        {"a control byte", "<a>\n\x01</a>", "line 2: control character 0x01"},
        {"a zero byte", std::string("<a>x\0</a>", 9), "line 1: control character 0x00"},
        {"a stray <", "<a>\n<<b/></a>", "line 2: '<' is not followed by an element name"},
        {"a name starting with a digit", "<a><1/></a>", "line 1: '<' is not followed by an element name"},
        {"a mismatched end tag", "<a>\n<b>\n</c>\n</a>", "line 3: the end tag </c> does not match <b> of line 2"},
        {"a root closed twice", "<a></a></a>", "line 1: content after the root element"},
        {"cut inside an element", "<a>\n<b>\n<c/>\n", "line 3: the text ends inside <b> of line 2"},
        {"cut inside a tag", "<a>\n<b x=\"1\"", "line 2: the text ends inside the tag <b> of line 2"},
        {"cut inside a value", "<a>\n<b x=\"1", "line 2: the text ends inside the value of the attribute x in the tag <b> of line 2"},
        // The reader would read the comment after it as elements.
        {"'-->' in text", "<a>\n<b>x --> y</b><!-- <b/> --></a>", "line 2: '-->' outside a comment, before a comment"},
        {"'-->' in a CDATA section", "<a>\n<![CDATA[ --> ]]><!-- c --></a>",
         "line 2: '-->' outside a comment, before a comment"},
        // The reader would take out everything up to the next closer.
        {"'<!--' in a CDATA section", "<a>\n<![CDATA[ <!-- ]]><b/><!-- c --></a>", "line 2: '<!--' inside a CDATA section"},
        {"'<?' in a CDATA section", "<a><![CDATA[ <? ]]>\n<b/><?pi ?></a>", "line 1: '<?' inside a CDATA section"},
        // The reader searches the marks through the whole text: these would pair differently there.
        {"'-->' formed where a comment is taken out", "<a>\n<b>x -<!-- c -->-> y</b>\n<!-- <b/> --></a>", "line 2: " + outOfPlace},
        {"'<?' in a comment", "<?xml?>\n<a>\n<!-- <? -->\n<b/><?pi?></a>", "line 3: " + outOfPlace},
        {"'?>' in text before a declaration", "<?xml?>\n<a>x ?>\n<?pi <c/> ?><b/></a>", "line 2: " + outOfPlace},
        {"a declaration in the root with none before it", "<a>\n<b/>\n<?pi?><c/></a>", "line 3: " + outOfPlace},
        // Cleaned again inside an element, whose text then still holds both marks.
        {"'?>' in text and '<?' in a CDATA section", "<?xml?>\n<r>\n<a><b>1</b> ?>\n<c><![CDATA[<?]]></c></a></r>", "line 3: " + outOfPlace},
        {"a line break in a value", "<a>\n<b x=\"1\r\n2\" y=\"3\"/></a>", "line 2: a line break inside the value of the attribute x in the tag <b>"},
        {"cut inside an end tag", "<a>\n</a", "line 2: the text ends inside the end tag </a> of line 2"},
        {"cut after '<'", "<a>\n<", "line 2: the text ends inside a tag of line 2"},
        {"an open comment", "<a>\n<!-- x\n</a>\n", "line 3: the text ends inside the comment of line 2"},
        {"an open CDATA section", "<a><![CDATA[ x </a>", "line 1: the text ends inside the CDATA section of line 1"},
        {"an open declaration", "<?xml \n<a/>", "line 2: the text ends inside the declaration of line 1"},
        {"a document type", "<!DOCTYPE a>\n<a/>", "line 1: markup <!DOCTYPE is not supported"},
        {"single quotes", "<a x='1'/>", "line 1: the value of the attribute x in the tag <a> is not in double quotes"},
        {"no quotes", "<a x=1/>", "line 1: the value of the attribute x in the tag <a> is not in double quotes"},
        {"no equals sign", "<a x \"1\"/>", "line 1: '=' missing after the attribute x in the tag <a>"},
        {"'<' in a value", "<a x=\"<\"/>", "line 1: '<' inside the value of the attribute x in the tag <a>"},
        {"'>' in a value", "<a\n x=\">\"/>", "line 2: '>' inside the value of the attribute x in the tag <a>"},
        {"an attribute twice", "<a x=\"1\" y=\"2\"\n x=\"3\"/>", "line 2: the attribute x in the tag <a> is given twice"},
        {"no blank between attributes", "<a x=\"1\"y=\"2\"/>", "line 1: no blank before an attribute in the tag <a>"},
        // What the reader would misread: the blank and the quote kept in the value, the first
        // attribute joined to the name.
        {"a blank after '='", "<a>\n<b x = \"1\"/></a>", "line 2: a blank after '=' of the attribute x in the tag <b>"},
        {"a TAB after '='", "<a x=\t\"1\"/>", "line 1: a blank after '=' of the attribute x in the tag <a>"},
        {"a line break after '='", "<a x=\r\n\"1\"/>", "line 1: a blank after '=' of the attribute x in the tag <a>"},
        {"a line break alone after the name", "<a\r\nx=\"1\"/>", "line 2: no blank or TAB before the first attribute in the tag <a>"},
        {"a stray character in a tag", "<a x=\"1\" \"/>", "line 1: unexpected '\"' in the tag <a>"},
        {"a slash inside a tag", "<a / x=\"1\">", "line 1: '/' inside the tag <a>"},
        {"a blank in an end tag", "<a></a b>", "line 1: unexpected 'b' in the end tag </a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JexXmlOutline outline;
        EXPECT_FALSE(outline.Read(c.text));
        EXPECT_EQ(outline.FaultText(), c.fault);
        // rfind with position 0 tests that the message starts with "line N: " for the N that
        // FaultLine returns, so the number and the message cannot disagree.
        EXPECT_EQ(outline.FaultText().rfind("line " + std::to_string(outline.FaultLine()) + ": ", 0), 0u);
        // A failed read leaves no partial tree behind.
        EXPECT_TRUE(outline.Root().tag.empty());
    }
}

TEST(JexXmlOutline, NestingIsBoundedLikeTheReader) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<e>";
        for (int i = 0; i < depth; ++i) text += "</e>";
        return text;
    };
    // One outline is reused, so a Read that fails after a successful one must still report its own
    // fault.
    JexXmlOutline outline;
    // Exactly MaxDepth levels of <e> are accepted, and one more is refused.
    EXPECT_TRUE(outline.Read(nested(JexXmlReader::MaxDepth)));
    EXPECT_FALSE(outline.Read(nested(JexXmlReader::MaxDepth + 1)));
    // The message spells out 256, so this expectation ties JexXmlReader::MaxDepth to that number.
    EXPECT_EQ(outline.FaultText(), "line 1: elements nested deeper than 256");
}

TEST(JexXmlOutline, LongNamesAreCutInMessages) {
    const std::string name(1000, 'n');
    JexXmlOutline outline;
    // A 1000-byte name with no end tag makes the message quote the name; only its first 64 bytes
    // are kept, followed by "...".
    EXPECT_FALSE(outline.Read("<" + name + ">"));
    EXPECT_EQ(outline.FaultText(), "line 1: the text ends inside <" + std::string(64, 'n') + "...> of line 1");
}

} // namespace
