#pragma once
// The repeat filter of a logger: a text equal to the one before it is only counted, and the next
// different text is preceded by a summary line of the count. Not locked: the logger guards it
// with its queue lock. The loggers differ in the summary's form, which the constructor takes.
#include <string>

class LogRepeatFilter {
public:
    // The summary is the repeated text, then opening, the count and "]".
    explicit LogRepeatFilter(std::string opening);

    // True when text repeats the last one: it is counted and goes no further. Otherwise text
    // becomes the last one, and summary receives the summary of the repeats of the one before
    // it, or is left empty when there were none.
    bool Repeats(const std::string& text, std::string& summary);

private:
    const std::string m_Opening;
    int m_RepeatCount = 0;
    std::string m_LastText;
};
