#include "common/JexXmlAttributeScanner.h"

namespace {

bool IsPatternSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool JexXmlAttributeScanner::ValueFollows(size_t k, size_t& close) const {
    size_t q = k + 1;
    while (q < text_.size() && IsPatternSpace(text_[q])) ++q;
    if (q >= text_.size() || text_[q] != '"') return false;
    for (size_t r = q + 1; r < text_.size(); ++r) {
        if (text_[r] == '\n') return false;
        if (text_[r] == '"') {
            close = r;
            return true;
        }
    }
    return false;
}

// A match starting at s needs an '=' at some k > s with no LF in [s, k). The value part after
// that '=' does not depend on s, so the leftmost match belongs to the first '=' (not right
// after a LF, not at the search start) whose value part succeeds; its start is the first
// character after the last LF before that '=', or the search start. The lazy ".+?" then takes
// exactly this '=': every earlier '=' in reach failed its value part.
bool JexXmlAttributeScanner::Next(size_t& begin, size_t& end) {
    const size_t start = position_;
    size_t lineStart = start;
    for (size_t k = start; k < text_.size(); ++k) {
        const char c = text_[k];
        if (c == '\n') {
            lineStart = k + 1;
            continue;
        }
        if (c != '=' || k == lineStart) continue;
        size_t close = 0;
        if (ValueFollows(k, close)) {
            begin = lineStart;
            end = close + 1;
            position_ = end;
            return true;
        }
    }
    position_ = text_.size();
    return false;
}
