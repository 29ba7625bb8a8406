/*
 * Keeps the last text and a count of its repeats, and turns that count into a summary once a
 * different text arrives.
 */
#include "common/LogRepeatFilter.h"

#include "common/StringUtils.h"

#include <climits>
#include <utility>

LogRepeatFilter::LogRepeatFilter(std::string opening) : m_Opening(std::move(opening)) {}

bool LogRepeatFilter::Repeats(const std::string& text, std::string& summary) {
    if (text == m_LastText) {
        // The cap keeps the count from overflowing.
        if (m_RepeatCount < INT_MAX) ++m_RepeatCount;
        return true;
    }
    summary.clear();
    if (m_RepeatCount > 0) summary = m_LastText + m_Opening + IntToStr(m_RepeatCount) + "]";
    m_LastText = text;
    m_RepeatCount = 0;
    return false;
}
