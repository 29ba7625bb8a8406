#include "common/JexXmlOutline.h"

#include "common/JexXmlReader.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr size_t None = std::string_view::npos;
constexpr size_t kShownNameLength = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
// Element names start with a letter: the reader passes over later children whose name does not.
bool IsElementNameStart(char c) { return IsAsciiLetter(c); }
bool IsAttributeNameStart(char c) { return IsAsciiLetter(c) || c == '_' || c == ':'; }

// A name as a message shows it: a hostile file cannot make the message huge.
std::string Shown(std::string_view name) {
    if (name.size() <= kShownNameLength) return std::string(name);
    return std::string(name.substr(0, kShownNameLength)) + "...";
}

std::string Quoted(char c) {
    if (c == '\'') return "\"'\"";
    return std::string("'") + c + "'";
}

} // namespace

class JexXmlOutline::Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {
        for (size_t i = 0; i < text_.size(); ++i)
            if (text_[i] == '\n') lineEnds_.push_back(i);
    }

    bool Document(Element& root) {
        for (size_t i = 0; i < text_.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", c);
                return Fail(i, std::string("control character ") + hex);
            }
        }
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;

        bool haveRoot = false;
        for (;;) {
            SkipSpace();
            if (AtEnd()) break;
            if (haveRoot && !Starts("<?") && !Starts("<!--")) return Fail(pos_, "content after the root element");
            if (text_[pos_] != '<') return Fail(pos_, "text before the root element");
            if (Starts("<?")) {
                if (!Drop("?>", "declaration")) return false;
            } else if (Starts("<!--")) {
                if (!Drop("-->", "comment")) return false;
            } else if (Starts("<!")) {
                return Unsupported();
            } else {
                if (!ReadElement(root, 1)) return false;
                haveRoot = true;
            }
        }
        if (!haveRoot) return Fail(text_.size(), "no root element");
        return ReaderDropsTheSame(root);
    }

    int faultLine = 0;
    std::string faultText;

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool Starts(std::string_view mark) const { return text_.substr(pos_).starts_with(mark); }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    }
    std::string_view Name(bool (*isStart)(char)) {
        const size_t begin = pos_;
        if (AtEnd() || !isStart(text_[pos_])) return {};
        while (!AtEnd() && IsNameChar(text_[pos_])) ++pos_;
        return text_.substr(begin, pos_ - begin);
    }

    // Lines count from 1; a position on a line end belongs to the line it ends.
    int LineAt(size_t pos) const {
        return 1 + static_cast<int>(std::lower_bound(lineEnds_.begin(), lineEnds_.end(), pos) - lineEnds_.begin());
    }
    bool Fail(size_t at, const std::string& what) {
        // The end of the text counts as its last byte, so a final LF adds no line.
        if (at >= text_.size()) at = text_.empty() ? 0 : text_.size() - 1;
        faultLine = LineAt(at);
        faultText = "line " + std::to_string(faultLine) + ": " + what;
        return false;
    }
    bool FailAtEnd(const std::string& what, size_t openedAt) {
        return Fail(text_.size(), "the text ends inside " + what + " of line " + std::to_string(LineAt(openedAt)));
    }
    bool Unsupported() {
        const size_t end = std::min(text_.find_first_of(" \t\r\n>[", pos_ + 2), text_.size());
        return Fail(pos_, "markup " + Shown(text_.substr(pos_, end - pos_)) + " is not supported");
    }
    // The reader takes an element's comments out from the first "<!--" to the first "-->" after
    // it, again and again, and stops at a "-->" that stands before the next "<!--"; declarations
    // the same with "<?" and "?>". So a "-->" in text or in a CDATA section with a comment after
    // it would have that comment read as elements, and an opener in a CDATA section would take
    // out what stands up to the next closer: both are refused.
    bool NoCommentCloser(size_t from, size_t to) {
        const size_t closer = text_.substr(0, to).find("-->", from);
        return closer == None || text_.find("<!--", closer) == None ||
               Fail(closer, "'-->' outside a comment, before a comment");
    }
    bool NoOpenerInCData(size_t from, size_t to) {
        for (const auto& [opener, closer] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                             std::pair<std::string_view, std::string_view>{"<?", "?>"}}) {
            const size_t at = text_.substr(0, to).find(opener, from);
            if (at != None && text_.find(closer, at + opener.size()) != None)
                return Fail(at, "'" + std::string(opener) + "' inside a CDATA section");
        }
        return true;
    }

    // Past the closer of the construct that starts at pos_ (a declaration, comment or CDATA).
    bool SkipPast(std::string_view closer, const std::string& what) {
        const size_t opened = pos_;
        const size_t found = text_.find(closer, pos_ + 2);
        if (found == None) return FailAtEnd("the " + what, opened);
        pos_ = found + closer.size();
        return true;
    }

    // A comment or declaration: skipped, and kept in mind as a stretch the reader drops.
    bool Drop(std::string_view closer, const std::string& what) {
        const size_t begin = pos_;
        if (!SkipPast(closer, what)) return false;
        dropped_.emplace_back(begin, pos_);
        return true;
    }

    // The reader drops comments and declarations by searching their marks through the whole
    // text, without regard to the structure: a mark inside a comment, in text, or formed where
    // a dropped stretch joins its neighbours (as in "-<!-- c -->->") pairs differently there,
    // and it would read elements from another text than the one checked here.
    bool ReaderDropsTheSame(const Element& root) {
        const std::string outOfPlace = "a comment or declaration mark ('<!--', '-->', '<?', '?>') out of place";
        // Read first drops all up to the first "?>", meant as the end of a leading declaration.
        const size_t firstCloser = text_.find("?>");
        if (firstCloser != None && firstCloser > root.begin && text_.find("<?") != None)
            return Fail(firstCloser, outOfPlace);

        std::string kept;
        std::vector<std::pair<size_t, size_t>> runs; // [begin, end) of the text kept, in order
        size_t next = root.begin;
        for (const auto& [begin, end] : dropped_) {
            if (end <= root.begin) continue;
            runs.emplace_back(next, begin);
            next = end;
        }
        runs.emplace_back(next, text_.size());
        for (const auto& [begin, end] : runs) kept.append(text_.substr(begin, end - begin));

        std::string storage;
        std::string_view read = JexXmlReader::WithoutDeclarationsAndComments(text_, storage);
        const size_t first = read.find('<');
        read = first == None ? std::string_view() : read.substr(first);
        if (read == kept) {
            // An element whose text still holds both marks is cleaned again when it is read,
            // and that cut, too, drops all up to its first "?>".
            const size_t keptCloser = kept.find("?>");
            if (keptCloser == None || kept.find("<?") == None) return true;
            return Fail(TextPosition(runs, keptCloser), outOfPlace);
        }

        const size_t differ = static_cast<size_t>(
            std::mismatch(kept.begin(), kept.end(), read.begin(), read.end()).first - kept.begin());
        // The cause is a closer the reader met before the difference (it ends the dropping there),
        // if any; else the difference itself, at a joint the dropped stretch before it.
        const std::string_view agreed = std::string_view(kept).substr(0, differ);
        const size_t closer = std::max(agreed.rfind("-->") == None ? 0 : agreed.rfind("-->") + 1,
                                       agreed.rfind("?>") == None ? 0 : agreed.rfind("?>") + 1);
        const size_t cause = closer > 0 ? closer - 1 : differ;
        return Fail(TextPosition(runs, cause, closer == 0), outOfPlace);
    }

    // Where a byte of the kept text stands in the text; with atJoint, a byte that follows a
    // dropped stretch counts as the stretch's start.
    static size_t TextPosition(const std::vector<std::pair<size_t, size_t>>& runs, size_t kept, bool atJoint = false) {
        for (size_t i = 0, offset = 0; i < runs.size(); ++i) {
            const size_t length = runs[i].second - runs[i].first;
            if (atJoint && kept == offset && i > 0) return runs[i - 1].second;
            if (kept < offset + length) return runs[i].first + (kept - offset);
            offset += length;
        }
        return std::string_view::npos;
    }

    bool ReadElement(Element& element, int depth) {
        element.begin = pos_;
        element.line = LineAt(pos_);
        if (depth > JexXmlReader::MaxDepth)
            return Fail(pos_, "elements nested deeper than " + std::to_string(JexXmlReader::MaxDepth));
        ++pos_;
        const std::string_view name = Name(IsElementNameStart);
        if (name.empty()) {
            if (AtEnd()) return FailAtEnd("a tag", element.begin);
            return Fail(element.begin, "'<' is not followed by an element name");
        }
        element.tag = std::string(name);
        const std::string tagText = "<" + Shown(name) + ">";

        bool selfClosing = false;
        if (!ReadAttributes(element, tagText, selfClosing)) return false;
        if (selfClosing) {
            element.end = pos_;
            return true;
        }
        return ReadContent(element, tagText, depth);
    }

    // Up to and including the '>' (or "/>") of the start tag.
    bool ReadAttributes(const Element& element, const std::string& tagText, bool& selfClosing) {
        std::set<std::string_view> seen;
        for (;;) {
            const size_t spaceBegin = pos_;
            SkipSpace();
            if (AtEnd()) return FailAtEnd("the tag " + tagText, element.begin);
            const char c = text_[pos_];
            if (c == '>') {
                ++pos_;
                return true;
            }
            if (c == '/') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
                    pos_ += 2;
                    selfClosing = true;
                    return true;
                }
                if (pos_ + 1 >= text_.size()) return FailAtEnd("the tag " + tagText, element.begin);
                return Fail(pos_, "'/' inside the tag " + tagText);
            }
            if (!IsAttributeNameStart(c)) return Fail(pos_, "unexpected " + Quoted(c) + " in the tag " + tagText);
            if (pos_ == spaceBegin) return Fail(pos_, "no blank before an attribute in the tag " + tagText);
            // The reader ends a tag's name at a blank or TAB only: a line break alone would join
            // the first attribute to the name.
            if (seen.empty() && text_.substr(spaceBegin, pos_ - spaceBegin).find_first_of(" \t") == std::string_view::npos)
                return Fail(pos_, "no blank or TAB before the first attribute in the tag " + tagText);

            const size_t attributeBegin = pos_;
            const std::string_view attribute = Name(IsAttributeNameStart);
            const std::string shown = Shown(attribute) + " in the tag " + tagText;
            SkipSpace();
            if (AtEnd()) return FailAtEnd("the tag " + tagText, element.begin);
            if (text_[pos_] != '=') return Fail(pos_, "'=' missing after the attribute " + shown);
            ++pos_;
            const size_t valueSpace = pos_;
            SkipSpace();
            if (AtEnd()) return FailAtEnd("the tag " + tagText, element.begin);
            if (text_[pos_] != '"') return Fail(pos_, "the value of the attribute " + shown + " is not in double quotes");
            // The reader would keep the blanks and the opening quote in the value.
            if (pos_ != valueSpace) return Fail(valueSpace, "a blank after '=' of the attribute " + shown);
            for (++pos_;; ++pos_) {
                if (AtEnd()) return FailAtEnd("the value of the attribute " + shown, attributeBegin);
                const char v = text_[pos_];
                if (v == '"') break;
                if (v == '<' || v == '>') return Fail(pos_, Quoted(v) + " inside the value of the attribute " + shown);
                // The reader takes a value on one line only: it would lose this attribute and
                // those after it.
                if (v == '\n') return Fail(pos_, "a line break inside the value of the attribute " + shown);
            }
            ++pos_;
            if (!seen.insert(attribute).second) return Fail(attributeBegin, "the attribute " + shown + " is given twice");
        }
    }

    // Text, children, comments, declarations and CDATA sections up to the matching end tag.
    bool ReadContent(Element& element, const std::string& tagText, int depth) {
        for (;;) {
            const size_t markup = text_.find('<', pos_);
            if (markup == None) return FailAtEnd(tagText, element.begin);
            if (!NoCommentCloser(pos_, markup)) return false;
            pos_ = markup;
            if (Starts("</")) return ReadEndTag(element, tagText);
            if (Starts("<!--")) {
                if (!Drop("-->", "comment")) return false;
            } else if (Starts("<![CDATA[")) {
                const size_t opened = pos_ + 9; // after "<![CDATA["
                if (!SkipPast("]]>", "CDATA section") || !NoCommentCloser(opened, pos_) ||
                    !NoOpenerInCData(opened, pos_))
                    return false;
            } else if (Starts("<!")) {
                return Unsupported();
            } else if (Starts("<?")) {
                if (!Drop("?>", "declaration")) return false;
            } else {
                element.children.emplace_back();
                if (!ReadElement(element.children.back(), depth + 1)) return false;
            }
        }
    }

    bool ReadEndTag(Element& element, const std::string& tagText) {
        const size_t begin = pos_;
        pos_ += 2;
        const size_t nameBegin = pos_;
        while (!AtEnd() && !IsSpace(text_[pos_]) && text_[pos_] != '>' && text_[pos_] != '<') ++pos_;
        const std::string_view name = text_.substr(nameBegin, pos_ - nameBegin);
        const std::string endText = "</" + Shown(name) + ">";
        if (name != element.tag)
            return Fail(begin, "the end tag " + endText + " does not match " + tagText + " of line " +
                                   std::to_string(element.line));
        SkipSpace();
        if (AtEnd()) return FailAtEnd("the end tag " + endText, begin);
        if (text_[pos_] != '>') return Fail(pos_, "unexpected " + Quoted(text_[pos_]) + " in the end tag " + endText);
        ++pos_;
        element.end = pos_;
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::vector<size_t> lineEnds_;
    std::vector<std::pair<size_t, size_t>> dropped_; // comments and declarations skipped
};

bool JexXmlOutline::Read(std::string_view text) {
    root_ = Element();
    faultLine_ = 0;
    faultText_.clear();
    Scanner scanner(text);
    if (scanner.Document(root_)) return true;
    faultLine_ = scanner.faultLine;
    faultText_ = scanner.faultText;
    root_ = Element();
    return false;
}
