// The tag finder's index gives the same end of a child element as a plain walk of the pairing
// rules over the content alone, also when the content is a stretch of a larger text whose
// tags run on past the content's end.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>

#include "common/JexXmlTagFinder.h"

namespace {

constexpr size_t None = std::string_view::npos;

// The pairing rules, step by step, with plain searches of the content.
bool ReferenceEnd(std::string_view content, std::string_view name, size_t p2, size_t& end) {
    size_t position = p2;
    for (;;) {
        const size_t nested = JexXmlTagFinder::FindStartTag(content, name, position);
        size_t begin = 0;
        if (nested == None) return JexXmlTagFinder::FindLastEndTag(content, name, p2 + 1, begin, end);
        if (JexXmlTagFinder::FindEndTag(content, name, position, begin, end) && begin < nested)
            return true;
        int level = 0;
        size_t cursor = nested;
        for (;;) {
            const size_t start = JexXmlTagFinder::FindStartTag(content, name, cursor);
            size_t endBegin = 0;
            size_t endEnd = 0;
            const bool hasEnd = JexXmlTagFinder::FindEndTag(content, name, cursor, endBegin, endEnd);
            if (start != None && (!hasEnd || start < endBegin)) {
                ++level;
                cursor = start + 1;
            } else if (hasEnd) {
                cursor = endEnd;
                if (--level == 0) break;
            } else {
                return false;
            }
        }
        position = cursor;
    }
}

TEST(JexXmlTagFinderTest, IndexAgreesWithThePlainWalk) {
    const std::string pieces[] = {"<a>", "</a>", "<b>", "</b>", "<a/>", "<a", "</a", "<ab",
                                  "<", "</", ">", "/>", "a", "b", " ", "\t", "\r\n", "x"};
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 20);
    int found = 0;
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        auto soup = [&](int count) {
            std::string s;
            for (int i = 0; i < count; ++i) s += pieces[pick(random)];
            return s;
        };
        const std::string before = soup(length(random) / 4);
        const std::string content = soup(length(random));
        const std::string after = soup(length(random) / 4);
        const std::string text = before + content + after;
        JexXmlTagFinder finder(text);
        const std::string_view view = std::string_view(text).substr(before.size(), content.size());
        for (size_t p2 = view.find('>'); p2 != None; p2 = view.find('>', p2 + 1)) {
            for (std::string_view name : {"a", "b", "ab", ""}) {
                size_t expected = 0;
                size_t actual = 0;
                const bool expectedFound = ReferenceEnd(view, name, p2, expected);
                ASSERT_EQ(finder.FindMatchingEnd(view, name, p2, actual), expectedFound)
                    << "content \"" << content << "\" after \"" << after << "\" name " << name
                    << " p2 " << p2;
                if (expectedFound) {
                    ASSERT_EQ(actual, expected) << "content \"" << content << "\" name " << name;
                    ++found;
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(found, compared / 10);
}

TEST(JexXmlTagFinderTest, PairingRules) {
    struct Case {
        const char* content;
        const char* name;
        size_t p2;
        bool found;
        size_t end;
    };
    const Case cases[] = {
        {"<A>1</A><A>2</A>", "A", 2, true, 8},
        {"<A><A>1</A></A>", "A", 2, true, 15},
        {"<A><A/></A>", "A", 2, true, 11},          // a self-closing one does not nest
        {"<A><A\t>x</A>", "A", 2, true, 12},        // nor does a TAB after the name
        {"<A><A\r\n>x</A></A>", "A", 2, true, 17},  // a line end does
        {"<A>1</A \r\n\t>", "A", 2, true, 12},
        {"<A>1</AB>", "A", 2, false, 0},
        {"<A><A>1</A>", "A", 2, true, 11},          // the last end tag, though the nested one took it
        {"<A>x</A", "A", 2, false, 0},
    };
    for (const Case& c : cases) {
        const std::string text = c.content;
        JexXmlTagFinder finder(text);
        size_t end = 0;
        EXPECT_EQ(finder.FindMatchingEnd(text, c.name, c.p2, end), c.found) << c.content;
        if (c.found) {
            EXPECT_EQ(end, c.end) << c.content;
        }
    }
}

} // namespace
