/*
 * Turns one item into the text of its XML element and appends it to the output string it was
 * given. Write chooses a layout by type: a list writes each child through JexXmlItem::ToXml one
 * indentation step deeper and closes on its own line; A text sits inline between the tags; B bytes
 * follow on a new line as hex; every other type writes its values on one line, separated by
 * blanks. WriteHead always comes first and WriteClosingTag last, with any CDATA sections just
 * before the closing tag.
 */
#include "common/JexXmlWriter.h"

#include "common/JexXmlItem.h"
#include "common/JexXmlTypeNames.h"
#include "common/StringUtils.h"

namespace {

constexpr std::string_view CDataOpen = "<![CDATA[";
constexpr std::string_view CDataClose = "]]>";
// A B item of 70 bytes takes three lines, holding 32, 32 and 6 bytes.
constexpr int BytesPerLine = 32;

// Each attribute brings its own leading blank, so the head reads <tag a="1" b="2" and the '>' or
// "/>" follows the last value directly.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

} // namespace

void JexXmlWriter::Write(const JexXmlItem& item,
                         const std::map<std::string, std::string>& attributes,
                         const std::vector<JexXmlItem>& children) {
    const int type = item.GetType();
    // An item of no type returns before anything is appended, not even the indentation.
    if (type == JexXmlItem::TypeNone) return;
    const bool hasCData = !item.GetCDataTexts().empty();
    WriteHead(item, attributes);
    switch (type) {
    case JexXmlItem::TypeL:
        // A count of 0 is not enough to self-close: an empty list that carries CDATA still needs
        // an opening and a closing tag around its sections.
        if (item.GetCount() == 0 && !hasCData) {
            // An empty list is followed by an empty line.
            out_ += "/>";
            out_ += LineEnd;
            out_ += LineEnd;
            return;
        }
        out_ += '>';
        out_ += LineEnd;
        if (!children.empty()) {
            // A local copy of the indentation with one more step, built once for all children
            // rather than once per child.
            const std::string childIndentation = std::string(indentation_).append(IndentStep);
            for (const JexXmlItem& child : children)
                JexXmlItem::ToXml(child, out_, childIndentation, plain_);
        }
        // With list true the sections start at the list's own indentation and add no line end
        // first, because the '>' already ended the line.
        WriteCData(item, true);
        out_ += indentation_;
        WriteClosingTag(item);
        return;
    case JexXmlItem::TypeA:
        // Like the empty list, but the self-closing A element is followed by a single line end,
        // not an empty line.
        if (item.GetCount() == 0 && !hasCData) {
            out_ += "/>";
            out_ += LineEnd;
            return;
        }
        out_ += '>';
        out_ += item.ToString();
        WriteCData(item, false);
        WriteClosingTag(item);
        return;
    case JexXmlItem::TypeB:
        // The bytes begin on a new line; WriteBytes ends without a line end, so without CDATA the
        // closing tag follows the last byte on the same line.
        out_ += '>';
        out_ += LineEnd;
        WriteBytes(item);
        WriteCData(item, false);
        WriteClosingTag(item);
        return;
    default:
        // Numeric and boolean types, and any other code, keep their values on the line of the
        // head.
        out_ += '>';
        WriteElements(item);
        WriteCData(item, false);
        WriteClosingTag(item);
        return;
    }
}

void JexXmlWriter::WriteHead(const JexXmlItem& item,
                             const std::map<std::string, std::string>& attributes) {
    out_ += indentation_;
    out_ += '<';
    out_ += item.GetTagName();
    if (!plain_) {
        const int type = item.GetType();
        // NameOfType gives an empty name for a code that is no type, so the type attribute is then
        // written with an empty value.
        AppendAttribute(out_, JexXmlItem::AttrType, jexxml::NameOfType(type));
        AppendAttribute(out_, JexXmlItem::AttrItemNumber, IntToStr(item.GetCount()));
        // The fixed length is written only for A items and only when it is 0 or more; a negative
        // value leaves the attribute out.
        if (type == JexXmlItem::TypeA && item.GetFixedLength() >= 0)
            AppendAttribute(out_, JexXmlItem::AttrFixedLength, IntToStr(item.GetFixedLength()));
    }
    // The caller's attributes follow the reserved ones, in the map's key order; plain drops only
    // the reserved ones.
    for (const auto& [name, value] : attributes) AppendAttribute(out_, name, value);
}

void JexXmlWriter::WriteCData(const JexXmlItem& item, bool list) {
    const std::vector<std::string>& texts = item.GetCDataTexts();
    if (texts.empty()) return;
    // For a value element the value's line is ended first, so each section stands on a line of its
    // own.
    if (!list) out_ += LineEnd;
    for (const std::string& text : texts) {
        out_ += indentation_;
        if (!list) out_ += IndentStep;
        out_ += CDataOpen;
        out_ += text;
        out_ += CDataClose;
        out_ += LineEnd;
    }
}

// 32 bytes a line; the first line starts with the indentation and two blanks, every later
// one with the indentation and three blanks.
void JexXmlWriter::WriteBytes(const JexXmlItem& item) {
    const int count = item.GetCount();
    for (int k = 0; k < count; ++k) {
        if (k == 0) {
            out_ += indentation_;
            out_ += "  ";
        } else {
            // At k = 32 a new line starts with the indentation and two blanks, then the blank
            // below makes three before the 33rd byte.
            if (k % BytesPerLine == 0) {
                out_ += LineEnd;
                out_ += indentation_;
                out_ += "  ";
            }
            out_ += ' ';
        }
        out_ += IntToHex(item.GetB(k), 2);
    }
}

void JexXmlWriter::WriteElements(const JexXmlItem& item) {
    const int count = item.GetCount();
    const int type = item.GetType();
    for (int k = 0; k < count; ++k) {
        // Blanks go only between values: count 3 gives two blanks, and count 0 gives <x ...></x>.
        if (k > 0) out_ += ' ';
        switch (type) {
        // Booleans are written as the words True and False.
        case JexXmlItem::TypeBoolean: out_ += item.GetBoolean(k) ? "True" : "False"; break;
        case JexXmlItem::TypeI1: out_ += IntToStr(item.GetI1(k)); break;
        case JexXmlItem::TypeI2: out_ += IntToStr(item.GetI2(k)); break;
        case JexXmlItem::TypeI4: out_ += IntToStr(item.GetI4(k)); break;
        case JexXmlItem::TypeI8: out_ += Int64ToStr(item.GetI8(k)); break;
        case JexXmlItem::TypeU1: out_ += UIntToStr(item.GetU1(k)); break;
        case JexXmlItem::TypeU2: out_ += UIntToStr(item.GetU2(k)); break;
        case JexXmlItem::TypeU4: out_ += UIntToStr(item.GetU4(k)); break;
        case JexXmlItem::TypeU8: out_ += UInt64ToStr(item.GetU8(k)); break;
        case JexXmlItem::TypeF4: out_ += FloatToStr(item.GetF4(k)); break;
        case JexXmlItem::TypeF8: out_ += FloatToStr(item.GetF8(k)); break;
        default: break;
        }
    }
}

void JexXmlWriter::WriteClosingTag(const JexXmlItem& item) {
    out_ += "</";
    out_ += item.GetTagName();
    out_ += '>';
    // Every element ends with CR LF, so the next sibling or the parent's closing tag starts on a
    // fresh line.
    out_ += LineEnd;
}
