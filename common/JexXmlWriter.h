#pragma once
// Writes one item as an element of the XML text form: head with attributes, value or child
// elements, CDATA sections and closing tag, every line ended by CR LF. Children are written
// through JexXmlItem::ToXml with the indentation one step deeper.
#include <map>
#include <string>
#include <string_view>
#include <vector>

class JexXmlItem;

class JexXmlWriter {
public:
    // Constants, not static strings: items are written by static initialisers too.
    static constexpr std::string_view IndentStep = "    ";
    static constexpr std::string_view LineEnd = "\r\n";

    // Appends to out; plain leaves out the reserved attributes (type, count, fixed length).
    JexXmlWriter(std::string& out, const std::string& indentation, bool plain)
        : out_(out), indentation_(indentation), plain_(plain) {}

    // The item's attributes and children are passed in: the item does not show them by
    // reference. An item of no type writes nothing.
    void Write(const JexXmlItem& item, const std::map<std::string, std::string>& attributes,
               const std::vector<JexXmlItem>& children);

private:
    void WriteHead(const JexXmlItem& item, const std::map<std::string, std::string>& attributes);
    void WriteCData(const JexXmlItem& item, bool list);
    void WriteBytes(const JexXmlItem& item);
    void WriteElements(const JexXmlItem& item);
    void WriteClosingTag(const JexXmlItem& item);

    std::string& out_;
    const std::string& indentation_;
    bool plain_;
};
