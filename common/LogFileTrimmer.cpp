#include "common/LogFileTrimmer.h"

#include "common/FileUtils.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r') --length;
        lines.push_back(content.substr(start, length));
        start = end + 1;
    }
    return lines;
}

} // namespace

LogFileTrimmer::Result LogFileTrimmer::Trim(const std::string& path, int64_t sizeLimit, int64_t incoming,
                                            int64_t linesPerPass, int64_t& sizeCounter, int* error) {
    if (!FileExists(path)) return Result::Missing;
    std::vector<std::string> lines = SplitLines(ReadFileToString(path));

    int64_t total = 0;
    for (const std::string& line : lines) total += static_cast<int64_t>(line.size()) + 2;
    sizeCounter = total;
    if (sizeLimit == 0 || incoming + total < sizeLimit) return Result::Done;

    const size_t perPass = linesPerPass > 0 ? static_cast<size_t>(linesPerPass) : 1;
    size_t first = 0;
    while (total != 0 && incoming + total >= sizeLimit) {
        const size_t left = lines.size() - first;
        const size_t last = first + (perPass < left ? perPass : left);
        for (; first < last; ++first) total -= static_cast<int64_t>(lines[first].size()) + 2;
    }
    sizeCounter = total;

    bool written;
    if (first < lines.size()) {
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
        written = WriteStringToFile(path, lines, "\r\n");
    } else {
        written = ::truncate(OsPath(path).c_str(), 0) == 0;
    }
    if (written) return Result::Done;
    if (error) *error = errno;
    return Result::Failed;
}
