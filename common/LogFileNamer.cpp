/*
 * Splits a logger's base name into folder, base and extension, and forms dated file names from
 * these parts using zero-padded date digits, date folders and the link text. FileName chooses the
 * pattern by naming rule; when there is a size limit, it checks the disk for the first numbered
 * file that still has room. IsOwnFileName tests a bare file name against the same patterns, so
 * that purging skips unrelated files.
 */
#include "common/LogFileNamer.h"

#include "common/FileUtils.h"

#include <cstdio>

namespace {

// snprintf ignores arguments beyond the format's conversions, so this one helper serves formats
// with one, two or three fields.
std::string Digits(const char* format, int a, int b = 0, int c = 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

std::string YearMonth(const JexDateTime& t) {
    return Digits("%04d%02d", t.GetYear(), t.GetMonth());
}

std::string YearMonthDay(const JexDateTime& t) {
    return Digits("%04d%02d%02d", t.GetYear(), t.GetMonth(), t.GetDay());
}

std::string HourMinuteSecond(const JexDateTime& t) {
    return Digits("%02d%02d%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

LogFileNamer::LogFileNamer(std::string separators) : m_Separators(std::move(separators)) {}

LogFileNamer::Parts LogFileNamer::Split(const std::string& name) const {
    Parts parts;
    parts.name = name;
    // With the default separators, "logs/app.txt" gives fileStart 5, so the base is "app".
    const size_t separator = name.find_last_of(m_Separators);
    const size_t fileStart = separator == std::string::npos ? 0 : separator + 1;
    // The extension is looked for in the file name only: a '.' in a folder name (common for
    // hidden folders) must not turn the rest of the path into an "extension".
    const size_t dot = name.rfind('.');
    // Example: "logs.d/app" has its last '.' before fileStart, so it counts as having no
    // extension: name "logs.d/app.log", base "app", extension ".log".
    if (dot == std::string::npos || dot < fileStart) {
        parts.name += ".log";
        parts.extension = ".log";
        parts.base = name.substr(fileStart);
    } else {
        parts.extension = name.substr(dot);
        parts.base = name.substr(fileStart, dot - fileStart);
    }
    // The folder keeps its trailing separator, so folder + base + extension rebuilds the path.
    parts.folder = name.substr(0, fileStart);
    return parts;
}

std::string LogFileNamer::FileName(const Parts& parts, const Settings& settings,
                                   const JexDateTime& now, const JexDateTime& periodStart) const {
    const TLogNameAppendType type = settings.appendType;
    if (type == atNone || type > atByDay) return parts.name;

    const std::string& link = settings.linkString;
    // The date folders always come from now, never from the period start, and each one ends with
    // '/'.
    std::string prefix = parts.folder +
                         DateFolders(now, settings.dirByYear, settings.dirByMonth, settings.dirByDay) +
                         parts.base;
    // Without a base the name begins directly with the date digits, with no leading link.
    if (!parts.base.empty()) prefix += link;

    switch (type) {
    case atDateTime:
        // With base "app" and link "_" this gives folder, date folders, "app_", 8 date digits,
        // "_", 6 time digits and the extension.
        return prefix + YearMonthDay(now) + link + HourMinuteSecond(now) + parts.extension;
    case atFixedTime:
    case atFixedPeriodTime:
        return prefix + YearMonthDay(periodStart) + link + HourMinuteSecond(periodStart) +
               parts.extension;
    default:
        break;
    }

    // atByMonth takes 6 date digits; atByDay, and any other kind that reaches this line, takes 8.
    const std::string date = type == atByMonth ? YearMonth(periodStart) : YearMonthDay(periodStart);
    if (settings.sizeLimit <= 0) return prefix + date + parts.extension;
    // Counting starts at 1, and each existing file that is at or over the limit moves to the next
    // number: if _1 is full and _2 is missing, _2 is chosen. The loop returns only once a
    // candidate qualifies.
    for (uint64_t n = 1;; ++n) {
        std::string candidate = prefix + date + link + std::to_string(n) + parts.extension;
        if (!FileExists(candidate) || FileSize(candidate) < settings.sizeLimit)
            return candidate;
    }
}

bool LogFileNamer::IsOwnFileName(const std::string& fileName, const Parts& parts,
                                 const std::string& link) {
    const std::string& base = parts.base;
    const std::string& ext = parts.extension;
    if (fileName.size() < base.size() + ext.size()) return false;
    if (fileName.compare(0, base.size(), base) != 0) return false;
    if (fileName.compare(fileName.size() - ext.size(), ext.size(), ext) != 0) return false;

    const size_t end = fileName.size() - ext.size();
    size_t pos = base.size();
    int groups = 0;
    // At most two groups: date and time for atDateTime, date and number for numbered names, and
    // the date alone otherwise.
    while (pos < end && groups < 2) {
        // The link follows the base only when there is a base.
        if (!(pos == 0 && base.empty())) {
            if (fileName.compare(pos, link.size(), link) != 0) return false;
            pos += link.size();
        }
        const size_t digitsStart = pos;
        while (pos < end && IsDigit(fileName[pos])) ++pos;
        // Every link must be followed by at least one digit; how many digits there are is not
        // checked.
        if (pos == digitsStart) return false;
        ++groups;
    }
    // With base "app", link "_" and ".log", both "app_1.log" and "app_1_2.log" pass, but
    // "app_1_2_3.log" fails because after two groups pos stops short of the extension.
    return pos == end;
}

std::string LogFileNamer::DateFolders(const JexDateTime& date, bool year, bool month, bool day) {
    std::string folders;
    if (year) folders += Digits("%04d/", date.GetYear());
    if (month) folders += Digits("%02d/", date.GetMonth());
    if (day) folders += Digits("%02d/", date.GetDay());
    return folders;
}

std::string LogFileNamer::CleanLinkString(const std::string& link) {
    std::string cleaned = link;
    for (char& c : cleaned) {
        switch (c) {
        // These are the nine characters named in the header; every other character passes through
        // unchanged.
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    return cleaned;
}
