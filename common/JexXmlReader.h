#pragma once
// Fills a data item from the XML text form: declarations and comments are dropped, the first
// element becomes the item, its attributes become the item's attributes (the reserved ones
// set type and fixed length), its text becomes the value and its child elements the item's
// children. It is a reader of text searches for the form the writer produces, not a general
// XML parser: nothing is unescaped.
#include <string>
#include <string_view>

class JexXmlItem;

class JexXmlReader {
public:
    // Elements nested deeper than this are refused, so that hostile text cannot exhaust the
    // stack.
    static constexpr int MaxDepth = 256;

    // False when the text holds something the reader cannot take (no element, no end tag, an
    // unclosed CDATA section or child element, too deep a nesting); the item is then filled
    // as far as the reader came.
    static bool Read(JexXmlItem& item, std::string_view text);

    // The text that Read takes the elements from: declarations and comments dropped by
    // searching their marks through the whole text. storage holds the text when it had to be
    // changed.
    static std::string_view WithoutDeclarationsAndComments(std::string_view text, std::string& storage);

private:
    // A text that elements are read from, with what its children need to know of it.
    struct Source;

    // text lies inside source's text; a null source for the outermost element.
    static bool ReadElement(JexXmlItem& item, std::string_view text, int depth,
                            Source* source);
    static void ReadAttributes(JexXmlItem& item, std::string_view text, std::string& typeText,
                               std::string& fixedLengthText);
    static bool ReadChildren(JexXmlItem& item, std::string_view content, int depth,
                             Source& source);
    static bool ReadElements(JexXmlItem& item, int type, std::string_view content);
};
