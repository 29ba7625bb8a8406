#include "common/JexXmlReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <locale.h>
#include <optional>
#include <utility>
#include <vector>

#include "common/JexXmlAttributeScanner.h"
#include "common/JexXmlItem.h"
#include "common/JexXmlTagFinder.h"
#include "common/JexXmlTypeNames.h"
#include "common/StringUtils.h"

namespace {

constexpr size_t None = std::string_view::npos;
constexpr std::string_view CDataMark = "![CDATA[";

// The first index at or after `from` where the pattern occurs, for calls with non-decreasing
// `from`: a result still ahead is reused.
class ForwardFind {
public:
    ForwardFind(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}
    size_t From(size_t from) {
        if (!valid_ || (found_ != None && found_ < from)) {
            found_ = text_.find(pattern_, from);
            valid_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view pattern_;
    size_t found_ = None;
    bool valid_ = false;
};

// The text as `kept` + text[restBegin..]; `kept` holds no whole opener or closer.
struct JoinedText {
    std::string_view text;
    std::string kept;
    size_t restBegin = 0;

    // First occurrence in the joined text: either across the joint or inside the rest.
    size_t Find(std::string_view pattern, ForwardFind& inRest) const {
        const size_t k = std::min(pattern.size() - 1, kept.size());
        std::string probe = kept.substr(kept.size() - k);
        probe.append(text.substr(restBegin, pattern.size() - 1));
        const size_t across = probe.find(pattern);
        if (across != None && across < k) return kept.size() - k + across;
        const size_t inside = inRest.From(restBegin);
        return inside == None ? None : kept.size() + (inside - restBegin);
    }

    // Drops the joined stretch [from, to).
    void Remove(size_t from, size_t to) {
        const size_t newRestBegin = restBegin + (to - kept.size());
        if (from < kept.size())
            kept.resize(from);
        else
            kept.append(text.substr(restBegin, from - kept.size()));
        restBegin = newRestBegin;
    }
};

// As long as the text holds both marks, the stretch from the first opener to the end of the
// first closer is removed. When the first closer stands before the first opener there is no
// such stretch and the removal ends. The text before a removed stretch holds neither mark,
// so one pass suffices: only the joint of kept text and rest can form a new mark.
// False (out untouched) when nothing is removed.
bool RemoveStretches(std::string_view text, std::string_view opener, std::string_view closer,
                     std::string& out) {
    JoinedText joined{text, {}, 0};
    ForwardFind openers(text, opener);
    ForwardFind closers(text, closer);
    bool removed = false;
    for (;;) {
        const size_t a = joined.Find(opener, openers);
        const size_t b = joined.Find(closer, closers);
        if (a == None || b == None || b < a) break;
        joined.Remove(a, b + closer.size());
        removed = true;
    }
    if (!removed) return false;
    out = std::move(joined.kept);
    out.append(text.substr(joined.restBegin));
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// atof in the C locale, whatever locale the process runs in.
double ReadFloat(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return 0.0;
    return strtod_l(text.c_str(), nullptr, cLocale);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Bytes as the writer puts them: two hexadecimal digits each, separated by runs of blanks and
// line ends. A piece of another length reads as 0.
std::vector<uint8_t> ReadBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
        const size_t begin = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        const std::string_view piece = text.substr(begin, i - begin);
        bytes.push_back(piece.size() == 2
                            ? static_cast<uint8_t>(HexDigit(piece[0]) * 16 + HexDigit(piece[1]))
                            : 0);
    }
    return bytes;
}

// Markup after the first one in a list's content counts only when its name starts with a
// letter or opens a CDATA section; end tags, declarations and stray '<' are passed over.
bool CountsAsMarkup(std::string_view name) {
    return !name.empty() && (IsAsciiLetter(name[0]) || name.starts_with(CDataMark));
}

bool Holds(std::string_view text, std::string_view opener, std::string_view closer) {
    return text.find(opener) != None && text.find(closer) != None;
}

} // namespace

// Children are stretches of their parent's text, so they share its tag index. A child whose
// text loses declarations or comments is read from a text of its own, with an index of its
// own; that can only happen when the parent's text still holds both marks of a kind.
struct JexXmlReader::Source {
    explicit Source(std::string_view whole)
        : text(whole), finder(whole),
          mayHoldDeclarations(Holds(whole, "<?", "?>")),
          mayHoldComments(Holds(whole, "<!--", "-->")) {}
    bool Contains(std::string_view part) const {
        const std::less_equal<const char*> notAfter;
        return notAfter(text.data(), part.data()) &&
               notAfter(part.data() + part.size(), text.data() + text.size());
    }
    std::string_view text;
    JexXmlTagFinder finder;
    bool mayHoldDeclarations;
    bool mayHoldComments;
};

std::string_view JexXmlReader::WithoutDeclarationsAndComments(std::string_view text, std::string& storage) {
    const size_t close = text.find("?>");
    if (close != None && text.find("<?") != None) text = text.substr(close + 2);
    std::string cleaned;
    if (RemoveStretches(text, "<?", "?>", cleaned)) {
        storage = std::move(cleaned);
        text = storage;
    }
    if (RemoveStretches(text, "<!--", "-->", cleaned)) {
        storage = std::move(cleaned);
        text = storage;
    }
    return text;
}

bool JexXmlReader::Read(JexXmlItem& item, std::string_view text) {
    return ReadElement(item, text, 1, nullptr);
}

bool JexXmlReader::ReadElement(JexXmlItem& item, std::string_view text, int depth,
                               Source* source) {
    if (item.IsNull() || depth > MaxDepth) return false;
    std::string storage;
    std::string_view w = text;
    if (source == nullptr || source->mayHoldDeclarations || source->mayHoldComments)
        w = WithoutDeclarationsAndComments(text, storage);
    std::optional<Source> ownSource;
    if (source == nullptr || !source->Contains(w)) source = &ownSource.emplace(w);

    // Start tag: name up to the first blank or TAB, then the attributes.
    const size_t p1 = w.find('<');
    if (p1 == None) return false;
    const size_t p2 = w.find('>', p1 + 1);
    if (p2 == None) return false;
    const std::string_view head = w.substr(p1 + 1, p2 - p1 - 1);
    const size_t nameEnd = head.find_first_of(" \t");
    std::string name = Trim(std::string(head.substr(0, nameEnd)));
    item.SetTagName(name);
    const bool selfClosing = w[p2 - 1] == '/';
    if (selfClosing && !name.empty() && name.back() == '/') {
        // A line break before the "/>" is no part of the name.
        name = Trim(name.substr(0, name.size() - 1));
        item.SetTagName(name);
    }
    std::string typeText;
    std::string fixedLengthText;
    if (nameEnd != None) ReadAttributes(item, head.substr(nameEnd), typeText, fixedLengthText);

    // Content: up to the last end tag of the name.
    std::string_view content;
    if (!selfClosing) {
        size_t endBegin = 0;
        size_t endEnd = 0;
        if (!JexXmlTagFinder::FindLastEndTag(w, name, p2 + 1, endBegin, endEnd)) return false;
        content = w.substr(p2 + 1, endBegin - p2 - 1);
    }

    if (content.empty()) {
        item.SetType(jexxml::TypeOfName(typeText));
        return true;
    }
    if (content.find('<') != None && content.find('>') != None)
        return ReadChildren(item, content, depth, *source);
    if (typeText == "L") {
        item.SetType(JexXmlItem::TypeL);
        return true;
    }
    const int type = jexxml::TypeOfName(typeText);
    item.SetType(type);
    if (type == JexXmlItem::TypeA) {
        if (!fixedLengthText.empty()) item.SetFixedLength(AtoL(fixedLengthText));
        item.SetString(std::string(content));
        return true;
    }
    return ReadElements(item, type, content);
}

void JexXmlReader::ReadAttributes(JexXmlItem& item, std::string_view text, std::string& typeText,
                                  std::string& fixedLengthText) {
    JexXmlAttributeScanner scanner(text);
    size_t begin = 0;
    size_t end = 0;
    while (scanner.Next(begin, end)) {
        const std::string_view match = text.substr(begin, end - begin);
        const size_t equals = match.find('=');
        if (equals == 0) continue;
        std::string name = Trim(std::string(match.substr(0, equals)));
        std::string value = TrimChar(std::string(match.substr(equals + 1)), '"');
        const std::string reserved = UpperCase(name);
        if (reserved == JexXmlItem::AttrType)
            typeText = std::move(value);
        else if (reserved == JexXmlItem::AttrFixedLength)
            fixedLengthText = std::move(value);
        else if (reserved != JexXmlItem::AttrItemNumber)
            item.SetAttribute(name, value);
    }
}

// Child elements and CDATA sections in document order; text between them is dropped. Nothing
// of the list is set before the whole content has been taken apart.
bool JexXmlReader::ReadChildren(JexXmlItem& item, std::string_view content, int depth,
                                Source& source) {
    std::vector<std::string_view> elements;
    std::vector<std::string_view> cdataTexts;
    size_t position = 0;
    bool first = true;
    for (;;) {
        const size_t p1 = content.find('<', position);
        if (p1 == None) break;
        const size_t p2 = content.find('>', p1 + 1);
        if (p2 == None) break;
        const std::string_view head = content.substr(p1 + 1, p2 - p1 - 1);
        const std::string_view rawName = head.substr(0, head.find_first_of(" \t"));
        if (!first && !CountsAsMarkup(rawName)) {
            position = p2 + 1;
            continue;
        }
        first = false;
        const std::string name = Trim(std::string(rawName));
        if (name.starts_with(CDataMark)) {
            const size_t close = content.find("]]>", p1);
            if (close == None) return false;
            const size_t textBegin = p1 + 1 + rawName.find(CDataMark) + CDataMark.size();
            cdataTexts.push_back(content.substr(textBegin, close - textBegin));
            position = close + 3;
        } else if (content[p2 - 1] == '/') {
            elements.push_back(content.substr(p1, p2 + 1 - p1));
            position = p2 + 1;
        } else {
            size_t end = 0;
            if (!source.finder.FindMatchingEnd(content, name, p2, end)) return false;
            elements.push_back(content.substr(p1, end - p1));
            position = end;
        }
    }

    item.SetType(JexXmlItem::TypeL);
    item.SetCount(static_cast<int>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i)
        if (!ReadElement(item.GetItem(static_cast<int>(i)), elements[i], depth + 1, &source))
            return false;
    for (size_t i = 0; i < cdataTexts.size(); ++i)
        item.SetCDataText(static_cast<int>(i), std::string(cdataTexts[i]));
    return true;
}

// Elements of a value type, one per piece of the text cut at every single blank: integers as
// atol reads them (wrapping), floats in the C locale, booleans "TRUE" or "1", any case.
bool JexXmlReader::ReadElements(JexXmlItem& item, int type, std::string_view content) {
    if (type == JexXmlItem::TypeB) {
        const std::vector<uint8_t> bytes = ReadBytes(content);
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
        item.Reserve(static_cast<int>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) item.SetB(static_cast<int>(i), bytes[i]);
        return true;
    }
    std::vector<std::string> pieces;
    SplitToVector(std::string(content), " ", pieces, true);
    const size_t size = static_cast<size_t>(item.GetElementSize(type));
    if (size == 0 || pieces.size() > static_cast<size_t>(INT32_MAX) / size) return false;
    item.Reserve(static_cast<int>(pieces.size() * size));
    for (size_t k = 0; k < pieces.size(); ++k) {
        const int i = static_cast<int>(k);
        const std::string& piece = pieces[k];
        switch (type) {
        case JexXmlItem::TypeBoolean: {
            const std::string upper = UpperCase(piece);
            item.SetBoolean(i, upper == "TRUE" || upper == "1");
            break;
        }
        case JexXmlItem::TypeI1: item.SetI1(i, static_cast<int8_t>(AtoL(piece))); break;
        case JexXmlItem::TypeI2: item.SetI2(i, static_cast<int16_t>(AtoL(piece))); break;
        case JexXmlItem::TypeI4: item.SetI4(i, AtoL(piece)); break;
        case JexXmlItem::TypeI8: item.SetI8(i, AtoI64(piece)); break;
        case JexXmlItem::TypeU1: item.SetU1(i, static_cast<uint8_t>(AtoI64(piece))); break;
        case JexXmlItem::TypeU2: item.SetU2(i, static_cast<uint16_t>(AtoI64(piece))); break;
        case JexXmlItem::TypeU4: item.SetU4(i, static_cast<uint32_t>(AtoI64(piece))); break;
        case JexXmlItem::TypeU8: item.SetU8(i, static_cast<uint64_t>(AtoI64(piece))); break;
        case JexXmlItem::TypeF4: item.SetF4(i, ReadFloat(piece)); break;
        case JexXmlItem::TypeF8: item.SetF8(i, ReadFloat(piece)); break;
        default: break;
        }
    }
    return true;
}
