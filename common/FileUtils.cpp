/*
 * Helpers for paths written with either separator, for reading whole or partial regular files, and
 * for replacing files as a whole. OsPath turns path strings into system form only at the system
 * call, so callers may pass backslashes. Reads open without blocking and refuse anything but
 * regular files. Writes go through WriteFileInPieces, which fills a temporary file beside the
 * target, syncs it and renames it over the target, so the target holds either its old content or
 * the whole new content. Failures are reported by return value with errno set, and
 * SetFileWriteFunctionForTest can replace the system write used for file content.
 */
#include "common/FileUtils.h"

#include "common/StringUtils.h"
#include "platform/ProgramFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Null means the system write; WriteAll reads it once per call with acquire, pairing with the
// release store in SetFileWriteFunctionForTest.
std::atomic<FileWriteFunction> writeFunction{nullptr};

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// Loops over short writes until size bytes are out; EINTR retries, and a zero-byte write counts as
// failure so the loop cannot spin forever.
bool WriteAll(int fd, const char* data, size_t size) {
    FileWriteFunction function = writeFunction.load(std::memory_order_acquire);
    size_t done = 0;
    while (done < size) {
        ssize_t n = function ? function(fd, data + done, size - done) : ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates a new, empty file beside the target, named after it and unique to this write.
int CreateTemporaryBeside(const std::string& osPath, std::string& temporaryPath) {
    // Shared by all calls, so together with the process id every attempt gets a new name:
    // /data/cfg.xml in process 42 with counter 7 gives /data/.cfg.xml.42.7.tmp.
    static std::atomic<unsigned> counter{0};
    const std::string folder = ExtractFilePath(osPath);
    const std::string name = ExtractFileName(osPath).substr(0, 100);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath = folder + "." + name + "." + std::to_string(getpid()) + "." +
                        std::to_string(counter.fetch_add(1)) + ".tmp";
        // O_EXCL makes an existing name fail with EEXIST, and only that leads to another try; any
        // other error, or 100 taken names, returns -1 with errno from the last open.
        int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

template <class Lines>
bool WriteLines(const std::string& path, const Lines& lines, const std::string& lineEnd) {
    // No lines means no write at all, so an existing file keeps its content. Every line gets
    // lineEnd, the last one too: {"a","b"} with "\r\n" becomes "a\r\nb\r\n", with 6 bytes reserved
    // in advance.
    if (lines.empty()) return true;
    std::string content;
    size_t total = 0;
    for (const auto& line : lines) total += line.size() + lineEnd.size();
    content.reserve(total);
    for (const auto& line : lines) {
        content += line;
        content += lineEnd;
    }
    return WriteFileInPieces(path, [&content](const FileAppender& append) {
        return append(content.data(), content.size());
    });
}

// Closes the descriptor when it goes, keeping errno: the error that ended the work is reported.
class DescriptorCloser {
public:
    explicit DescriptorCloser(int fd) : m_Fd(fd) {}
    // close can overwrite errno, so the value set by the failing call is put back after it.
    ~DescriptorCloser() {
        const int error = errno;
        ::close(m_Fd);
        errno = error;
    }
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;

private:
    int m_Fd;
};

} // namespace

std::string OsPath(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // False for an empty path, a missing entry or a directory; other kinds of file count as
    // existing.
    return !path.empty() && ::stat(OsPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    // Gives 0 for an empty path, a missing file or a directory, the same as for an empty file.
    if (path.empty() || ::stat(OsPath(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Both separators count: "a\\b/c.txt" gives "a\\b/" here, "a\\b" from ExtractFileDir and "c.txt"
// from ExtractFileName; without any separator both folder parts are empty.
std::string ExtractFilePath(const std::string& path) {
    size_t k = LastSeparator(path);
    return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

std::string ExtractFileDir(const std::string& path) {
    size_t k = LastSeparator(path);
    return k == std::string::npos ? std::string() : path.substr(0, k);
}

std::string ExtractFileName(const std::string& path) {
    size_t k = LastSeparator(path);
    return k == std::string::npos ? path : path.substr(k + 1);
}

std::string ExtractFileExt(const std::string& path) {
    // The extension keeps its dot: "a.tar.gz" gives ".gz", and no dot gives an empty string.
    size_t k = path.rfind('.');
    return k == std::string::npos ? std::string() : path.substr(k);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    // With no dot, rfind gives npos and the whole path is kept, so ext is appended: "a.xml"
    // becomes "a.txt", "readme" becomes "readme.txt".
    return path.substr(0, path.rfind('.')) + ext;
}

std::string ExpandFileName(const std::string& path) {
    if (path.empty()) return std::string();
    try {
        namespace fs = std::filesystem;
        const std::string osPath = OsPath(path);
        fs::path full(osPath);
        // Relative paths are joined to the working directory; lexically_normal then removes "."
        // and ".." by text alone, without looking at the file system or links.
        if (full.is_relative()) {
            std::error_code error;
            fs::path cwd = fs::current_path(error);
            if (error) return std::string();
            full = cwd / full;
        }
        std::string result = full.lexically_normal().string();
        // A trailing separator stays only when the path brought one ("a/b/.." is "a").
        if (result.size() > 1 && result.back() == '/' && osPath.back() != '/') result.pop_back();
        // An empty result also means failure: a result longer than 4095 characters, no working
        // directory, or any exception.
        return result.size() > 4095 ? std::string() : result;
    } catch (...) {
        return std::string();
    }
}

std::string GetAppFileName() { return platform::GetProgramFile(); }

std::string GetAppVersion() { return platform::GetProgramVersion(); }

// On failure out is left empty, because TryReadFileToString clears it first.
void ReadFileToString(const std::string& path, std::string& out) { (void)TryReadFileToString(path, out); }

bool TryReadFileToString(const std::string& path, std::string& out) {
    // Cleared before anything can fail, so out is empty on every failure; errno then tells why,
    // ENOENT for an empty path and EINVAL for anything but a regular file.
    out.clear();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Non-blocking open, so a FIFO in the path cannot hang the caller; only regular files are read.
    int fd = ::open(OsPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    // The size when opened; a file that shrinks meanwhile gives the bytes that are there.
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    int error = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        // A read of 0 bytes ends the loop early when the file has got shorter; an error keeps its
        // errno to report after close.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    ::close(fd);
    if (error != 0) {
        out.clear();
        errno = error;
        return false;
    }
    return true;
}

bool FileMissing(const std::string& path) {
    struct stat st {};
    if (path.empty()) return true;
    if (::stat(OsPath(path).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Other stat errors, such as missing permission, give false because the file is not known to
    // be missing, so FileMissing is not the negation of FileExists.
    return errno == ENOENT || errno == ENOTDIR;
}

std::string ReadFileToString(const std::string& path) {
    std::string text;
    ReadFileToString(path, text);
    return text;
}

void ReadFileToLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    SplitToVector(ReadFileToString(path), "\n", lines, true);
}

bool ReadFileInChunks(const std::string& path, int64_t offset, size_t chunkSize, const FileChunkTaker& take) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Non-blocking open, so a FIFO in the path cannot hang the caller; only regular files are read.
    const int fd = ::open(OsPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const DescriptorCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // A non-regular file reads as empty: success without any call to take.
    if (!S_ISREG(st.st_mode)) return true;
    // A chunk size of 0 is taken as 1.
    std::vector<char> chunk(std::max<size_t>(chunkSize, 1));
    for (off_t at = static_cast<off_t>(offset);;) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of file, or take returning false, ends the read as a success; an offset past the end
        // reads nothing and also succeeds. Each pread names its offset, so no seek is needed.
        if (n == 0 || !take(chunk.data(), static_cast<size_t>(n))) return true;
        at += n;
    }
}

bool WriteFileInPieces(const std::string& path, const std::function<bool(const FileAppender& append)>& fill) {
    // The folder error is kept rather than returned: it is used only when the temporary file
    // cannot be created, passed to FileErrorAfterFolders together with that open's errno.
    const int folderError = ForceDirectories(ExtractFilePath(path));
    const std::string osPath = OsPath(path);
    std::string temporaryPath;
    int fd = CreateTemporaryBeside(osPath, temporaryPath);
    if (fd < 0) {
        errno = FileErrorAfterFolders(errno, folderError);
        return false;
    }
    // The replacement keeps the permissions of the file it replaces; where they cannot be set
    // it has the default ones, and its content is whole all the same.
    struct stat old {};
    if (::stat(osPath.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(fd, old.st_mode & 07777);
    bool ok;
    try {
        // fill may call append any number of times; the write fails once fill returns false or a
        // write fails, and fsync runs before the rename can expose the content. An exception from
        // fill removes the temporary file and propagates.
        ok = fill([fd](const char* data, size_t size) { return WriteAll(fd, data, size); }) && ::fsync(fd) == 0;
    } catch (...) {
        ::close(fd);
        ::unlink(temporaryPath.c_str());
        throw;
    }
    // errno is saved at once because close and unlink may change it; the first failure is the one
    // reported.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // rename replaces the target in one step; until then the target is untouched, and on any
    // failure the temporary file is removed.
    if (ok && ::rename(temporaryPath.c_str(), osPath.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporaryPath.c_str());
        errno = error;
    }
    return ok;
}

bool WriteStringToFile(const std::string& path, const std::list<std::string>& lines,
                       const std::string& lineEnd) {
    return WriteLines(path, lines, lineEnd);
}

bool WriteStringToFile(const std::string& path, const std::vector<std::string>& lines,
                       const std::string& lineEnd) {
    return WriteLines(path, lines, lineEnd);
}

int ForceDirectories(const std::string& path) {
    // Every folder from the outermost missing one inwards; each parent is the path up to its
    // last separator, and the chain ends at the empty path.
    std::vector<std::string> chain;
    // For "a/b/c" the chain is "a/b/c", "a/b", "a", and the folders are made from "a" inwards; an
    // empty path makes nothing and returns 0.
    std::string current = path;
    for (;;) {
        std::string parent = ExtractFileDir(current);
        if (parent == current) break;
        chain.push_back(current);
        current = std::move(parent);
    }
    // Most fail for folders that exist already; the first that fails for another reason is the
    // one that explains why the folders inside it are missing.
    int failure = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (::mkdir(OsPath(*it).c_str(), 0777) != 0 && errno != EEXIST && failure == 0) failure = errno;
    // The errno of that first failure, or 0 when no mkdir failed except with EEXIST.
    return failure;
}

// Null restores the system write; a WriteAll call already running keeps the function it loaded.
void SetFileWriteFunctionForTest(FileWriteFunction function) {
    writeFunction.store(function, std::memory_order_release);
}
