#pragma once
// Finds the attributes in the attribute text of a start tag, one after another, exactly where
// the regular expression  .+?=\s*".*?"  ('.' any character but LF, '\s' one of space, TAB,
// LF, VT, FF, CR) finds them when each search starts at the end of the previous match.
// A hand-written scanner instead of a regular-expression engine: it runs in linear time and
// needs no stack in proportion to the length of a value.
#include <cstddef>
#include <string_view>

class JexXmlAttributeScanner {
public:
    explicit JexXmlAttributeScanner(std::string_view text) : text_(text) {}

    // The next match [begin, end) at or after the end of the previous one; false when the
    // rest of the text holds none.
    bool Next(size_t& begin, size_t& end);

private:
    // Whether the '=' at index k is followed by optional white space and a double-quoted
    // text without LF; close is then the index of the closing quote.
    bool ValueFollows(size_t k, size_t& close) const;

    std::string_view text_;
    size_t position_ = 0;
};
