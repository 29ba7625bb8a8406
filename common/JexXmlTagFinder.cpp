#include "common/JexXmlTagFinder.h"

#include <algorithm>
#include <string>

namespace {

constexpr size_t None = std::string_view::npos;

bool EndsStartName(char c) { return c == ' ' || c == '>' || c == '\r' || c == '\n'; }
bool IsTagSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool EndsEndName(char c) { return IsTagSpace(c) || c == '>'; }

// The first index at or after `from` whose character passes the test, or the text's size.
// Calls come with non-decreasing `from`; a result still ahead is reused, so a walk over the
// text looks at every character once.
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

// After "</" + name: optional blanks, then '>'; end is one past it.
bool ClosesEndTag(std::string_view text, size_t afterName, size_t& end) {
    size_t k = afterName;
    while (k < text.size() && IsTagSpace(text[k])) ++k;
    if (k >= text.size() || text[k] != '>') return false;
    end = k + 1;
    return true;
}

template <class Tag>
size_t FirstAtOrAfter(const std::vector<Tag>& tags, size_t position) {
    return static_cast<size_t>(
        std::lower_bound(tags.begin(), tags.end(), position,
                         [](const Tag& tag, size_t at) { return tag.begin < at; }) -
        tags.begin());
}

} // namespace

size_t JexXmlTagFinder::FindStartTag(std::string_view text, std::string_view name,
                                     size_t from) {
    const std::string pattern = "<" + std::string(name);
    size_t gt = 0;  // the first '>' at or after the previous candidate's name
    for (size_t i = text.find(pattern, from); i != None; i = text.find(pattern, i + 1)) {
        const size_t after = i + pattern.size();
        if (after >= text.size() || !EndsStartName(text[after])) continue;
        if (gt < after) gt = text.find('>', after);
        if (gt == None) return None;
        if (text[gt - 1] != '/') return i;
    }
    return None;
}

bool JexXmlTagFinder::FindEndTag(std::string_view text, std::string_view name, size_t from,
                                 size_t& begin, size_t& end) {
    const std::string pattern = "</" + std::string(name);
    for (size_t i = text.find(pattern, from); i != None; i = text.find(pattern, i + 1)) {
        if (ClosesEndTag(text, i + pattern.size(), end)) {
            begin = i;
            return true;
        }
    }
    return false;
}

bool JexXmlTagFinder::FindLastEndTag(std::string_view text, std::string_view name,
                                     size_t minBegin, size_t& begin, size_t& end) {
    const std::string pattern = "</" + std::string(name);
    size_t i = text.rfind(pattern);
    while (i != None && i >= minBegin) {
        if (ClosesEndTag(text, i + pattern.size(), end)) {
            begin = i;
            return true;
        }
        if (i == 0) break;
        i = text.rfind(pattern, i - 1);
    }
    return false;
}

// Every '<' of the text is looked at once as a possible start tag and once as a possible end
// tag; its name runs up to the first character that may follow a name in such a tag. A tag
// that is complete in the whole text may run past the end of a list's content; the queries
// check that against the content's end.
void JexXmlTagFinder::BuildIndex() {
    indexBuilt_ = true;
    const std::string_view text = text_;
    ForwardSearch startNameEnd(text, EndsStartName);
    ForwardSearch endNameEnd(text, EndsEndName);
    ForwardSearch greaterThan(text, [](char c) { return c == '>'; });
    ForwardSearch nonSpace(text, [](char c) { return !IsTagSpace(c); });
    for (size_t i = text.find('<'); i != None; i = text.find('<', i + 1)) {
        const size_t nameEnd = startNameEnd.From(i + 1);
        if (nameEnd < text.size()) {
            const size_t gt = text[nameEnd] == '>' ? nameEnd : greaterThan.From(nameEnd);
            if (gt < text.size() && text[gt - 1] != '/')
                startTags_[text.substr(i + 1, nameEnd - i - 1)].push_back(StartTag{i, gt});
        }
        if (i + 1 < text.size() && text[i + 1] == '/') {
            const size_t stop = endNameEnd.From(i + 2);
            const size_t k = nonSpace.From(stop);
            if (k < text.size() && text[k] == '>')
                endTags_[text.substr(i + 2, stop - i - 2)].push_back(EndTag{i, k + 1});
        }
    }
}

bool JexXmlTagFinder::FindMatchingEnd(std::string_view content, std::string_view name,
                                      size_t p2, size_t& end) {
    // The index cannot tell names holding CR or LF apart: they end a name in the index.
    if (name.find_first_of("\r\n") != None) return FindDirect(content, name, p2, end);
    if (!indexBuilt_) BuildIndex();
    const size_t low = static_cast<size_t>(content.data() - text_.data());
    if (!FindIndexed(low + content.size(), name, low + p2, end)) return false;
    end -= low;
    return true;
}

// From the start tag on: when no further start tag of the name follows, the last end tag of
// the name in the content closes the element. Otherwise the first end tag closes it when it
// comes before the next start tag; if not, that start tag opens nested elements of the same
// name, which are skipped up to the end tag that closes them, and the search goes on.
//
// Only tags inside [low, high) count. Tags that run past `high` are always the last ones of
// their name there (a later tag would share their closing '>'), so every lookup only has to
// check the tag it lands on.
bool JexXmlTagFinder::FindIndexed(size_t high, std::string_view name, size_t p2, size_t& end) {
    static const std::vector<StartTag> noStarts;
    static const std::vector<EndTag> noEnds;
    const auto startsFound = startTags_.find(name);
    const auto endsFound = endTags_.find(name);
    const std::vector<StartTag>& starts = startsFound == startTags_.end() ? noStarts : startsFound->second;
    const std::vector<EndTag>& ends = endsFound == endTags_.end() ? noEnds : endsFound->second;
    auto startAt = [&](size_t k) { return k < starts.size() && starts[k].gt < high; };
    auto endAt = [&](size_t k) { return k < ends.size() && ends[k].end <= high; };

    size_t s = FirstAtOrAfter(starts, p2);
    size_t e = FirstAtOrAfter(ends, p2);
    for (;;) {
        if (!startAt(s)) {
            size_t last = FirstAtOrAfter(ends, high);
            while (last > 0 && !endAt(last - 1)) --last;
            if (last == 0 || ends[last - 1].begin <= p2) return false;
            end = ends[last - 1].end;
            return true;
        }
        if (endAt(e) && ends[e].begin < starts[s].begin) {
            end = ends[e].end;
            return true;
        }
        long level = 0;
        for (;;) {
            if (startAt(s) && (!endAt(e) || starts[s].begin < ends[e].begin)) {
                ++level;
                ++s;
            } else if (endAt(e)) {
                ++e;
                if (--level == 0) break;
            } else {
                return false;
            }
        }
    }
}

// The same walk with plain searches of the content.
bool JexXmlTagFinder::FindDirect(std::string_view content, std::string_view name, size_t p2,
                                 size_t& end) {
    size_t position = p2;
    for (;;) {
        size_t nextStart = FindStartTag(content, name, position);
        size_t endBegin = 0;
        if (nextStart == None) return FindLastEndTag(content, name, p2 + 1, endBegin, end);
        bool hasEnd = FindEndTag(content, name, position, endBegin, end);
        if (hasEnd && endBegin < nextStart) return true;
        long level = 0;
        size_t cursor = nextStart;
        for (;;) {
            // Search again only for what the cursor has passed.
            if (nextStart != None && nextStart < cursor)
                nextStart = FindStartTag(content, name, cursor);
            if (hasEnd && endBegin < cursor) hasEnd = FindEndTag(content, name, cursor, endBegin, end);
            if (nextStart != None && (!hasEnd || nextStart < endBegin)) {
                ++level;
                cursor = nextStart + 1;
            } else if (hasEnd) {
                cursor = end;
                if (--level == 0) break;
            } else {
                return false;
            }
        }
        position = cursor;
    }
}
