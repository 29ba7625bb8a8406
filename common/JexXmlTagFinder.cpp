#include "common/JexXmlTagFinder.h"

#include <algorithm>
#include <string>

namespace {

constexpr size_t None = std::string_view::npos;

bool EndsStartName(char c) { return c == ' ' || c == '>' || c == '\r' || c == '\n'; }
bool IsTagSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool EndsEndName(char c) { return IsTagSpace(c) || c == '>'; }

// The first index at or after `from` whose character passes the test, or the text's size.
// Calls must come with non-decreasing `from`; a result still ahead is reused, so a walk over
// the text scans every character once.
template <class Test>
class ForwardSearch {
public:
    ForwardSearch(std::string_view text, Test test) : text_(text), test_(test) {}
    size_t From(size_t from) {
        if (valid_ && found_ >= from) return found_;
        size_t i = from;
        while (i < text_.size() && !test_(text_[i])) ++i;
        found_ = i;
        valid_ = true;
        return i;
    }

private:
    std::string_view text_;
    Test test_;
    size_t found_ = 0;
    bool valid_ = false;
};

// "</" + name at i (already matched): whether optional blanks and '>' follow; sets the end.
bool EndTagCloses(std::string_view text, size_t afterName, size_t& end) {
    size_t k = afterName;
    while (k < text.size() && IsTagSpace(text[k])) ++k;
    if (k >= text.size() || text[k] != '>') return false;
    end = k + 1;
    return true;
}

} // namespace

size_t JexXmlTagFinder::FindStartTag(std::string_view text, std::string_view name,
                                     size_t from) {
    const std::string pattern = "<" + std::string(name);
    for (size_t i = text.find(pattern, from); i != None; i = text.find(pattern, i + 1)) {
        const size_t after = i + pattern.size();
        if (after >= text.size() || !EndsStartName(text[after])) continue;
        const size_t gt = text.find('>', after);
        if (gt != None && text[gt - 1] != '/') return i;
    }
    return None;
}

bool JexXmlTagFinder::FindEndTag(std::string_view text, std::string_view name, size_t from,
                                 Tag& tag) {
    const std::string pattern = "</" + std::string(name);
    for (size_t i = text.find(pattern, from); i != None; i = text.find(pattern, i + 1)) {
        if (EndTagCloses(text, i + pattern.size(), tag.end)) {
            tag.begin = i;
            return true;
        }
    }
    return false;
}

bool JexXmlTagFinder::FindLastEndTag(std::string_view text, std::string_view name,
                                     size_t minBegin, Tag& tag) {
    const std::string pattern = "</" + std::string(name);
    size_t i = text.rfind(pattern);
    while (i != None && i >= minBegin) {
        if (EndTagCloses(text, i + pattern.size(), tag.end)) {
            tag.begin = i;
            return true;
        }
        if (i == 0) break;
        i = text.rfind(pattern, i - 1);
    }
    return false;
}

// Every '<' of the content is looked at once as a possible start tag and once as a possible
// end tag; its name runs up to the first character that may follow the name in such a tag.
// Names holding CR or LF cannot be told apart this way and are searched directly instead.
void JexXmlTagFinder::BuildIndex() {
    indexBuilt_ = true;
    const std::string_view text = content_;
    ForwardSearch startNameEnd(text, EndsStartName);
    ForwardSearch endNameEnd(text, EndsEndName);
    ForwardSearch greaterThan(text, [](char c) { return c == '>'; });
    ForwardSearch nonSpace(text, [](char c) { return !IsTagSpace(c); });
    for (size_t i = text.find('<'); i != None; i = text.find('<', i + 1)) {
        const size_t nameEnd = startNameEnd.From(i + 1);
        if (nameEnd < text.size()) {
            const size_t gt = text[nameEnd] == '>' ? nameEnd : greaterThan.From(nameEnd);
            if (gt < text.size() && text[gt - 1] != '/')
                startTags_[text.substr(i + 1, nameEnd - i - 1)].push_back(i);
        }
        if (i + 1 < text.size() && text[i + 1] == '/') {
            const size_t endNameStop = endNameEnd.From(i + 2);
            const size_t k = nonSpace.From(endNameStop);
            if (k < text.size() && text[k] == '>')
                endTags_[text.substr(i + 2, endNameStop - i - 2)].push_back(Tag{i, k + 1});
        }
    }
}

size_t JexXmlTagFinder::NextStartTag(std::string_view name, bool indexed, size_t from) {
    if (!indexed) return FindStartTag(content_, name, from);
    const auto found = startTags_.find(name);
    if (found == startTags_.end()) return None;
    const std::vector<size_t>& tags = found->second;
    const auto it = std::lower_bound(tags.begin(), tags.end(), from);
    return it == tags.end() ? None : *it;
}

bool JexXmlTagFinder::NextEndTag(std::string_view name, bool indexed, size_t from, Tag& tag) {
    if (!indexed) return FindEndTag(content_, name, from, tag);
    const auto found = endTags_.find(name);
    if (found == endTags_.end()) return false;
    const std::vector<Tag>& tags = found->second;
    const auto it = std::lower_bound(tags.begin(), tags.end(), from,
                                     [](const Tag& t, size_t position) { return t.begin < position; });
    if (it == tags.end()) return false;
    tag = *it;
    return true;
}

bool JexXmlTagFinder::LastEndTag(std::string_view name, bool indexed, Tag& tag) {
    if (!indexed) return FindLastEndTag(content_, name, 0, tag);
    const auto found = endTags_.find(name);
    if (found == endTags_.end() || found->second.empty()) return false;
    tag = found->second.back();
    return true;
}

// From the start tag on: when no further start tag of the name follows, the last end tag of
// the name in the content closes the element. Otherwise the first end tag closes it when it
// comes before the next start tag; if not, that start tag opens nested elements of the same
// name, which are skipped up to the end tag that closes them, and the search goes on.
bool JexXmlTagFinder::FindMatchingEnd(std::string_view name, size_t p2, size_t& end) {
    const bool indexed = name.find_first_of("\r\n") == None;
    if (indexed && !indexBuilt_) BuildIndex();
    size_t position = p2;
    for (;;) {
        const size_t nested = NextStartTag(name, indexed, position);
        Tag tag;
        if (nested == None) {
            if (!LastEndTag(name, indexed, tag) || tag.begin <= p2) return false;
            end = tag.end;
            return true;
        }
        const bool hasEnd = NextEndTag(name, indexed, position, tag);
        if (hasEnd && tag.begin < nested) {
            end = tag.end;
            return true;
        }
        // Skip the nested elements that start at `nested`.
        long level = 0;
        size_t cursor = nested;
        size_t nextStart = nested;
        Tag nextEnd = tag;
        bool endAhead = hasEnd;
        for (;;) {
            if (nextStart != None && nextStart < cursor)
                nextStart = NextStartTag(name, indexed, cursor);
            if (endAhead && nextEnd.begin < cursor)
                endAhead = NextEndTag(name, indexed, cursor, nextEnd);
            if (nextStart != None && (!endAhead || nextStart < nextEnd.begin)) {
                ++level;
                cursor = nextStart + 1;
            } else if (endAhead) {
                cursor = nextEnd.end;
                if (--level == 0) break;
            } else {
                return false;
            }
        }
        position = cursor;
    }
}
