#pragma once
// Pairs the start tag of a child element with its end tag in the XML text form:
// - a start tag of a name is "<" + name followed by a blank, '>', CR or LF, whose first
//   following '>' has no '/' before it (a self-closing element is no start tag here);
// - an end tag of a name is "</" + name, then optional blanks, CR, LF or TAB, then '>'.
// A finder serves one text and every list element inside it. On first use it indexes every
// tag of the text by name, once, so that the searches of all children at all depths cost
// little more than linear time, whatever names the children have.
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

class JexXmlTagFinder {
public:
    explicit JexXmlTagFinder(std::string_view text) : text_(text) {}

    // In content (a stretch of the finder's text: the content of a list element), the end of
    // the child element with this name whose start tag ends with the '>' at p2: one past the
    // '>' of the end tag that closes it, nested elements of the same name counted. Positions
    // are relative to content. False when there is none.
    bool FindMatchingEnd(std::string_view content, std::string_view name, size_t p2,
                         size_t& end);

    // Searches of any text without an index; `from` and results are indexes into text.
    static size_t FindStartTag(std::string_view text, std::string_view name, size_t from);
    // The first end tag beginning at or after `from`: its '<' and one past its '>'.
    static bool FindEndTag(std::string_view text, std::string_view name, size_t from,
                           size_t& begin, size_t& end);
    // The last end tag beginning at or after minBegin, searched from the end backwards.
    static bool FindLastEndTag(std::string_view text, std::string_view name, size_t minBegin,
                               size_t& begin, size_t& end);

private:
    struct StartTag {
        size_t begin;  // the '<'
        size_t gt;     // the first '>' after the name
    };
    struct EndTag {
        size_t begin;  // the '<'
        size_t end;    // one past the '>'
    };

    void BuildIndex();
    bool FindIndexed(size_t high, std::string_view name, size_t p2, size_t& end);
    static bool FindDirect(std::string_view content, std::string_view name, size_t p2,
                           size_t& end);

    std::string_view text_;
    bool indexBuilt_ = false;
    std::unordered_map<std::string_view, std::vector<StartTag>> startTags_;
    std::unordered_map<std::string_view, std::vector<EndTag>> endTags_;
};
