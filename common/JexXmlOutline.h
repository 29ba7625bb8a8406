#pragma once
// A strict reading of the element structure of a text in the XML text form. JexXmlReader takes
// whatever it can from a text and makes the best of the rest; a file that must not be misread
// (one that is written back later) is first read by this class, which accepts only one whole,
// well-formed element and says on which line the first fault lies. It also keeps where every
// element stands in the text, so that an element can be copied byte for byte.
//
// Accepted: an optional UTF-8 byte-order mark, then white space, declarations (<?...?>) and
// comments (<!--...-->) around exactly one root element. An element is <name attributes> content
// </name> or <name attributes/>; a name starts with an ASCII letter and goes on with letters,
// digits, '-', '_', '.', ':' or bytes from 0x80 on; attributes are name="value", separated by
// white space, each name once, the value in double quotes without '<' or '>' (the format has no
// escaping, and its reader ends a tag at the first '>'). Content is text without '<', child
// elements, comments, declarations and CDATA sections. Bytes below 0x20 other than TAB, CR and
// LF are refused anywhere; '&' is plain text. Elements nest at most JexXmlReader::MaxDepth deep.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class JexXmlOutline {
public:
    struct Element {
        std::string tag;
        size_t begin = 0; // its '<'
        size_t end = 0;   // one past the '>' that ends it
        int line = 1;     // the line of its '<'
        std::vector<Element> children;
    };

    // True when the text is one well-formed element as described above.
    bool Read(std::string_view text);

    // The root element after a successful read.
    const Element& Root() const { return root_; }

    // After a failed read: the line of the fault (lines counted from 1 at every LF), and
    // "line <n>: <what is wrong>".
    int FaultLine() const { return faultLine_; }
    const std::string& FaultText() const { return faultText_; }

private:
    class Scanner;

    Element root_;
    int faultLine_ = 0;
    std::string faultText_;
};
