#pragma once
// Shortens a full log file from the top, for loggers whose file keeps one name (atNone with a
// size limit). The remaining lines are kept byte for byte: the file is split at LF, only the CR
// before it is taken off, and each line is written back followed by CR LF, with no extra blank
// line. Shared by the file logger and the memo logger, which differ in how many lines one pass
// removes. The file is read in chunks, once to count its lines and again up to the first kept
// one, which is copied on from there: however large the file, the trim's memory is a few chunks.
#include <cstddef>
#include <cstdint>
#include <string>

class LogFileTrimmer {
public:
    enum class Result {
        Missing, // no such file: nothing changed
        Done,    // counted, and shortened where it had to be
        Failed,  // the file could not be read or its shortened form written: it keeps its content
    };

    // Bytes read at a time.
    static constexpr size_t kChunkSize = 64 * 1024;

    // Counts the file's lines with their CR LF. When sizeLimit is set and incoming + that count
    // reaches it, removes linesPerPass lines from the top (all that are left when fewer) again
    // and again until the count is 0 or incoming + count is below the limit, then writes the
    // remaining lines back, or empties the file when none remain. Unless the file is missing,
    // sets sizeCounter to the final count, also when the rewrite failed: the next try then
    // comes once as many bytes have been added as this one would have removed; when the lines
    // could not be counted, sizeCounter stays as it was. On Failed, *error (when given) is the
    // system's error number. An exception on the way is a failed trim too, ENOMEM for memory
    // that could not be had. chunkSize is there for the tests.
    static Result Trim(const std::string& path, int64_t sizeLimit, int64_t incoming, int64_t linesPerPass,
                       int64_t& sizeCounter, int* error = nullptr, size_t chunkSize = kChunkSize) noexcept;
};
