#include "common/LogFileTrimmer.h"

#include "common/FileUtils.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <unistd.h>

namespace {

// Splits the bytes handed to it, piece by piece, into the file's lines at LF and counts each
// the way it is written back: its length without a CR before its LF, plus 2 for CR LF.
class LineCounter {
public:
    // Counts the lines the piece completes, calling onLine(size, end) for each, end being the
    // offset in the file just past its LF; onLine returns false to stop the count there.
    // False when it was stopped.
    template <class OnLine>
    bool Take(const char* data, size_t size, OnLine&& onLine) {
        const char* const stop = data + size;
        while (data < stop) {
            const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(stop - data)));
            const char* end = lf ? lf : stop;
            Extend(data, end);
            m_Offset += end - data;
            data = end;
            if (!lf) break;
            ++data;
            ++m_Offset;
            if (!onLine(LineSizeSoFar(), m_Offset)) return false;
            m_Length = 0;
            m_EndsInCr = false;
        }
        return true;
    }

    // The line the file ends with when it has no LF, counted the same; false when there is none.
    bool LastLineWithoutLf(int64_t& size) const {
        if (m_Length == 0) return false;
        size = LineSizeSoFar();
        return true;
    }

private:
    void Extend(const char* from, const char* to) {
        if (from == to) return;
        m_Length += to - from;
        m_EndsInCr = to[-1] == '\r';
    }
    int64_t LineSizeSoFar() const { return m_Length - (m_EndsInCr ? 1 : 0) + 2; }

    int64_t m_Offset = 0;    // of the next byte in the file
    int64_t m_Length = 0;    // of the line being counted, so far
    bool m_EndsInCr = false; // its last byte so far is a CR
};

// The file's line count, and the sum of the lines' sizes as LineCounter counts them.
struct FileCount {
    int64_t lines = 0;
    int64_t total = 0;
};

bool CountLines(const std::string& path, size_t chunkSize, FileCount& count) {
    LineCounter counter;
    const auto onLine = [&count](int64_t size, int64_t) {
        ++count.lines;
        count.total += size;
        return true;
    };
    if (!ReadFileInChunks(path, 0, chunkSize,
                          [&](const char* data, size_t size) { return counter.Take(data, size, onLine); }))
        return false;
    int64_t last = 0;
    if (counter.LastLineWithoutLf(last)) onLine(last, 0);
    return true;
}

// Where the kept lines begin: the passes drop perPass lines from the top until the count is 0 or
// incoming + count is below the limit. offset is the first kept line's, or -1 when none is kept;
// kept is their count.
struct Cut {
    int64_t offset = -1;
    int64_t kept = 0;
};

bool FindCut(const std::string& path, size_t chunkSize, const FileCount& count, int64_t sizeLimit,
             int64_t incoming, int64_t perPass, Cut& cut) {
    if (count.total == 0) return true;
    LineCounter counter;
    int64_t dropped = 0;
    int64_t left = count.total;
    // Every line counts 2 or more, so only the pass that drops the last line leaves 0: the passes
    // before it end where the count first falls below the limit, if they do.
    const auto onLine = [&](int64_t size, int64_t end) {
        ++dropped;
        left -= size;
        if (dropped % perPass != 0 || dropped == count.lines || incoming + left >= sizeLimit) return true;
        cut.offset = end;
        cut.kept = left;
        return false;
    };
    return ReadFileInChunks(path, 0, chunkSize,
                            [&](const char* data, size_t size) { return counter.Take(data, size, onLine); });
}

// Hands over the file's bytes from a line's start on as the kept lines are written back: each LF
// after a CR as it is, every other LF as CR LF, and a last line without LF with the end it lacks
// (a CR it ends with stays as the CR of its CR LF).
class LineEndWriter {
public:
    LineEndWriter(const FileAppender& append, size_t chunkSize) : m_Append(append), m_ChunkSize(chunkSize) {
        m_Out.reserve(2 * chunkSize + 2);
    }

    bool Take(const char* data, size_t size) {
        const char* const stop = data + size;
        while (data < stop) {
            const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(stop - data)));
            const char* end = lf ? lf : stop;
            if (end != data) {
                m_Out.append(data, end);
                m_EndsInCr = end[-1] == '\r';
                m_InLine = true;
            }
            if (lf) {
                m_Out += m_EndsInCr ? "\n" : "\r\n";
                m_EndsInCr = false;
                m_InLine = false;
                ++end;
            }
            data = end;
            if (m_Out.size() >= m_ChunkSize && !Flush()) return false;
        }
        return true;
    }

    bool Finish() {
        if (m_InLine) m_Out += m_EndsInCr ? "\n" : "\r\n";
        return Flush();
    }

private:
    bool Flush() {
        const bool written = m_Append(m_Out.data(), m_Out.size());
        m_Out.clear();
        return written;
    }

    const FileAppender& m_Append;
    const size_t m_ChunkSize;
    std::string m_Out;       // what is not handed over yet
    bool m_InLine = false;   // a line has begun and its LF is not taken yet
    bool m_EndsInCr = false; // its last byte so far is a CR
};

bool WriteKeptLines(const std::string& path, size_t chunkSize, int64_t offset) {
    return WriteFileInPieces(path, [&](const FileAppender& append) {
        LineEndWriter writer(append, chunkSize);
        bool written = true;
        const bool read = ReadFileInChunks(path, offset, chunkSize, [&](const char* data, size_t size) {
            written = writer.Take(data, size);
            return written;
        });
        return read && written && writer.Finish();
    });
}

// The system's error number for the exception being handled: ENOMEM for memory that could not
// be had, the number a system error carries, EIO for anything else.
int ErrorOfCurrentException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::system_error& e) {
        const std::error_category& category = e.code().category();
        if (category == std::generic_category() || category == std::system_category()) return e.code().value();
        return EIO;
    } catch (...) {
        return EIO;
    }
}

LogFileTrimmer::Result TrimFile(const std::string& path, int64_t sizeLimit, int64_t incoming, int64_t linesPerPass,
                                int64_t& sizeCounter, size_t chunkSize) {
    FileCount count;
    if (!CountLines(path, chunkSize, count)) return LogFileTrimmer::Result::Failed;
    sizeCounter = count.total;
    if (sizeLimit == 0 || incoming + count.total < sizeLimit) return LogFileTrimmer::Result::Done;

    Cut cut;
    if (!FindCut(path, chunkSize, count, sizeLimit, incoming, linesPerPass > 0 ? linesPerPass : 1, cut))
        return LogFileTrimmer::Result::Failed;
    sizeCounter = cut.kept;
    const bool written = cut.offset >= 0 ? WriteKeptLines(path, chunkSize, cut.offset)
                                         : ::truncate(OsPath(path).c_str(), 0) == 0;
    return written ? LogFileTrimmer::Result::Done : LogFileTrimmer::Result::Failed;
}

} // namespace

LogFileTrimmer::Result LogFileTrimmer::Trim(const std::string& path, int64_t sizeLimit, int64_t incoming,
                                            int64_t linesPerPass, int64_t& sizeCounter, int* error,
                                            size_t chunkSize) noexcept {
    int failure = 0;
    Result result;
    try {
        if (!FileExists(path)) return Result::Missing;
        result = TrimFile(path, sizeLimit, incoming, linesPerPass, sizeCounter, chunkSize);
        failure = errno;
    } catch (...) {
        result = Result::Failed;
        failure = ErrorOfCurrentException();
    }
    if (result == Result::Failed && error) *error = failure;
    return result;
}
