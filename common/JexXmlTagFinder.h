#pragma once
// Finds the tags of one name in the XML text form, by the rules that pair the start tag of an
// element with its end tag:
// - a start tag of the name is "<" + name followed by a blank, '>', CR or LF, whose first
//   following '>' has no '/' before it (a self-closing element is no start tag here);
// - an end tag of the name is "</" + name, then optional blanks, CR, LF or TAB, then '>'.
// A finder serves the content of one list element. On first use it indexes every tag of the
// content by name, so that the searches of all children together cost linear time even when
// many children have names of their own.
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

class JexXmlTagFinder {
public:
    struct Tag {
        size_t begin = 0;  // the '<'
        size_t end = 0;    // one past the closing '>' (end tags only)
    };

    explicit JexXmlTagFinder(std::string_view content) : content_(content) {}

    // The end of the child element with this name whose start tag ends with the '>' at p2:
    // one past the '>' of the end tag that closes it, counting nested elements of the same
    // name. False when it has none.
    bool FindMatchingEnd(std::string_view name, size_t p2, size_t& end);

    // Searches of any text without an index.
    static size_t FindStartTag(std::string_view text, std::string_view name, size_t from);
    static bool FindEndTag(std::string_view text, std::string_view name, size_t from, Tag& tag);
    // The last end tag that begins at or after minBegin, searched from the end backwards.
    static bool FindLastEndTag(std::string_view text, std::string_view name, size_t minBegin,
                               Tag& tag);

private:
    size_t NextStartTag(std::string_view name, bool indexed, size_t from);
    bool NextEndTag(std::string_view name, bool indexed, size_t from, Tag& tag);
    bool LastEndTag(std::string_view name, bool indexed, Tag& tag);
    void BuildIndex();

    std::string_view content_;
    bool indexBuilt_ = false;
    std::unordered_map<std::string_view, std::vector<size_t>> startTags_;
    std::unordered_map<std::string_view, std::vector<Tag>> endTags_;
};
