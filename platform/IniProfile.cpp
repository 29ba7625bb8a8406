#include "platform/IniProfile.h"

#include "platform/Utf16Text.h"
#include "platform/WriteTarget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimBlanks(const std::string& text, size_t begin, size_t end) {
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string TrimBlanks(const std::string& text) { return TrimBlanks(text, 0, text.size()); }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

enum class LineKind { Ignored, Section, Key, Bare };

struct Line {
    size_t contentEnd = 0; // end of the text, before CR LF or LF
    size_t end = 0;        // after the line end
    LineKind kind = LineKind::Ignored;
    std::string name;      // section or key, trimmed
    std::string value;     // trimmed value of a key line
};

// The first c in text[begin, end), or npos.
size_t LineFind(const std::string& text, char c, size_t begin, size_t end) {
    const size_t found = std::string_view(text).substr(begin, end - begin).find(c);
    return found == std::string::npos ? found : begin + found;
}

std::vector<Line> ParseLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    bool inSection = false;
    while (pos < text.size()) {
        Line line;
        // A line ends at CR LF, LF or a CR alone (as editors of older systems write them).
        const size_t lineBreak = text.find_first_of("\r\n", pos);
        line.contentEnd = lineBreak == std::string::npos ? text.size() : lineBreak;
        line.end = lineBreak == std::string::npos ? text.size() : lineBreak + 1;
        if (lineBreak != std::string::npos && text[lineBreak] == '\r' && line.end < text.size() &&
            text[line.end] == '\n')
            ++line.end;
        size_t begin = pos;
        while (begin < line.contentEnd && IsBlank(text[begin])) ++begin;
        if (begin < line.contentEnd && text[begin] == '[') {
            // Searched within the line: a file of many lines without one would take a time that
            // grows with the square of its size.
            const size_t close = std::min(LineFind(text, ']', begin, line.contentEnd), line.contentEnd);
            line.kind = LineKind::Section;
            line.name = TrimBlanks(text, begin + 1, close);
            inSection = true;
        } else if (inSection && begin < line.contentEnd && text[begin] != ';') {
            const size_t eq = LineFind(text, '=', begin, line.contentEnd);
            if (eq != std::string::npos) {
                line.kind = LineKind::Key;
                line.name = TrimBlanks(text, begin, eq);
                line.value = TrimBlanks(text, eq + 1, line.contentEnd);
            } else {
                line.kind = LineKind::Bare;
                line.name = TrimBlanks(text, begin, line.contentEnd);
            }
        }
        lines.push_back(std::move(line));
        pos = lines.back().end;
    }
    return lines;
}

// Index of the first section line with this name, or lines.size().
size_t FindSection(const std::vector<Line>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == LineKind::Section && SameName(lines[i].name, section)) return i;
    return lines.size();
}

bool IsKeyLine(const Line& line) { return line.kind == LineKind::Key || line.kind == LineKind::Bare; }

// The whole file; false when it is missing, not a regular file or unreadable.
bool ReadFileBytes(int dirFd, const std::string& path, std::string& out, mode_t* mode = nullptr) {
    out.clear();
    // Not blocking: a pipe in the file's place would wait for a writer (holding a writer's
    // folder lock meanwhile); it is opened at once and refused below as no regular file.
    int fd = openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && mode) *mode = st.st_mode & 07777;
    char buffer[65536];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        else if (n == 0) break;
        else if (errno != EINTR) ok = false;
    }
    close(fd);
    if (!ok) out.clear();
    return ok;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Whether the text up to `at` ends a line (or is empty), so that a new line can follow.
bool EndsWithLineBreak(const std::string& text, size_t at) {
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// The text of the file after setting one key.
std::string WithKey(const std::string& text, const std::string& section, const std::string& key,
                    const std::string& value) {
    std::vector<Line> lines = ParseLines(text);
    size_t s = FindSection(lines, section);
    if (s == lines.size()) {
        std::string out = text;
        if (!out.empty() && !EndsWithLineBreak(out, out.size())) out += "\r\n";
        out += "[" + section + "]\r\n" + key + "=" + value + "\r\n";
        return out;
    }
    size_t last = s; // the line after which a new key goes
    for (size_t i = s + 1; i < lines.size() && lines[i].kind != LineKind::Section; ++i) {
        if (!IsKeyLine(lines[i])) continue;
        if (SameName(lines[i].name, key)) {
            size_t start = i == 0 ? 0 : lines[i - 1].end;
            return text.substr(0, start) + lines[i].name + "=" + value +
                   text.substr(lines[i].contentEnd);
        }
        last = i;
    }
    size_t at = lines[last].end;
    std::string insert;
    if (!EndsWithLineBreak(text, at)) insert = "\r\n";
    insert += key + "=" + value + "\r\n";
    return text.substr(0, at) + insert + text.substr(at);
}

// How a file's text is stored: 8-bit bytes (UTF-8 or another encoding), or UTF-16 with its mark
// in either byte order. The file is read as UTF-8 text and written back in the form it came in.
enum class TextForm { Bytes, Utf16Le, Utf16Be };

TextForm FormOf(const std::string& bytes) {
    if (IsUtf16LeText(bytes)) return TextForm::Utf16Le;
    if (IsUtf16BeText(bytes)) return TextForm::Utf16Be;
    return TextForm::Bytes;
}

std::string AsText(const std::string& bytes, TextForm form) {
    switch (form) {
    case TextForm::Utf16Le: return Utf16LeToUtf8(bytes);
    case TextForm::Utf16Be: return Utf16LeToUtf8(SwappedUtf16(bytes));
    case TextForm::Bytes: break;
    }
    return bytes;
}

std::string InForm(const std::string& text, TextForm form) {
    switch (form) {
    case TextForm::Utf16Le: return Utf8ToUtf16Le(text);
    case TextForm::Utf16Be: return SwappedUtf16(Utf8ToUtf16Le(text));
    case TextForm::Bytes: break;
    }
    return text;
}

std::atomic<unsigned> tempCounter{0};

// The text written for a value: a reader trims a value's blanks and takes off one pair of
// surrounding quotes, so a value it would read otherwise goes in double quotes, and reads back
// as it was written. Every other value is written as it is.
std::string StoredValue(const std::string& value) {
    const bool outerBlank = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    return outerBlank || quoted ? "\"" + value + "\"" : value;
}

} // namespace

IniProfile::IniProfile(std::string path) : path_(std::move(path)) {}

std::string IniProfile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    std::string text;
    if (!ReadFileBytes(AT_FDCWD, path_, text)) return defaultValue;
    text = AsText(text, FormOf(text));
    std::vector<Line> lines = ParseLines(text);
    const std::string wantedSection = TrimBlanks(section);
    const std::string wantedKey = TrimBlanks(key);
    size_t s = FindSection(lines, wantedSection);
    for (size_t i = s + 1; i < lines.size() && lines[i].kind != LineKind::Section; ++i) {
        if (!IsKeyLine(lines[i]) || !SameName(lines[i].name, wantedKey)) continue;
        if (lines[i].kind == LineKind::Bare) return defaultValue;
        std::string value = lines[i].value;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
        return value;
    }
    return defaultValue;
}

std::vector<std::pair<std::string, std::string>>
IniProfile::ReadSection(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> result;
    std::string text;
    if (!ReadFileBytes(AT_FDCWD, path_, text)) return result;
    text = AsText(text, FormOf(text));
    std::vector<Line> lines = ParseLines(text);
    size_t s = FindSection(lines, TrimBlanks(section));
    for (size_t i = s + 1; i < lines.size() && lines[i].kind != LineKind::Section; ++i)
        if (IsKeyLine(lines[i])) result.emplace_back(lines[i].name, lines[i].value);
    return result;
}

bool IniProfile::WriteString(const std::string& section, const std::string& key,
                             const std::string& value) const {
    // What the reader would not give back: a line broken, a section cut at its ']', a key cut at
    // its '=' or read as a section or a comment.
    const std::string trimmedKey = TrimBlanks(key);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        trimmedKey.starts_with('[') || trimmedKey.starts_with(';')) {
        errno = EINVAL;
        return false;
    }
    const std::string target = WriteTarget(path_);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;

    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false; // no folder: no file is created
    while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }

    bool ok = false;
    std::string text;
    mode_t mode = 0666;
    bool exists = ReadFileBytes(dirFd, name, text, &mode);
    struct stat st {};
    // Something that is not a regular file (a folder, say) is never replaced.
    if (exists || (fstatat(dirFd, name.c_str(), &st, 0) != 0 && errno == ENOENT)) {
        // A UTF-16 file is changed as text and written back in its own byte order, as Windows does.
        const TextForm form = FormOf(text);
        const std::string updated =
            InForm(WithKey(AsText(text, form), TrimBlanks(section), TrimBlanks(key), StoredValue(value)), form);
        std::string tempName;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            tempName = "." + name.substr(0, 100) + "." + std::to_string(getpid()) + "." +
                       std::to_string(tempCounter++) + ".tmp";
            fd = openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd >= 0) {
            ok = WriteAll(fd, updated) && (!exists || fchmod(fd, mode) == 0) && fsync(fd) == 0;
            ok = close(fd) == 0 && ok;
            ok = ok && renameat(dirFd, tempName.c_str(), dirFd, name.c_str()) == 0;
            if (!ok) unlinkat(dirFd, tempName.c_str(), 0);
        }
    }
    close(dirFd); // releases the lock
    return ok;
}

} // namespace platform
