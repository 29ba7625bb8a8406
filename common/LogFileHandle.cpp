/*
 * Holds one file descriptor on the log file and handles its opening, writing, closing and
 * checking. Open tries the existing regular file first and only then makes the folders and the
 * file; each successful open records the file's device and inode, which IsNamedBy compares with
 * whatever the path names now. Write loops until every byte is out, and when it fails it cuts off
 * the part that this call had already appended.
 */
#include "common/LogFileHandle.h"

#include "common/FileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens without waiting and keeps only a regular file: a pipe in the log's place would take lines
// nobody reads and, once full, stop the writer for good. -1 with errno set otherwise; EINVAL for
// something that is no regular file. (Writes to a regular file never wait on O_NONBLOCK.)
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat st {};
    // A failed fstat is handled like a file that is not regular: the descriptor is closed and
    // errno becomes EINVAL.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    errno = EINVAL;
    return -1;
}

} // namespace

LogFileHandle::~LogFileHandle() { Close(); }

bool LogFileHandle::Open(const std::string& path, bool& created, int64_t& size) {
    created = false;
    size = 0;
    // Any file still open is closed first, so a failed Open always leaves the handle closed.
    Close();
    if (path.empty()) return false;
    const std::string osPath = OsPath(path);
    m_Fd = OpenRegularFile(osPath, O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (m_Fd >= 0) {
        // With O_APPEND the position does not matter for writing; the seek only measures the size,
        // and a failed seek reports 0.
        const off_t end = ::lseek(m_Fd, 0, SEEK_END);
        size = end < 0 ? 0 : static_cast<int64_t>(end);
        NoteIdentity();
        return true;
    }
    // EINVAL means something that is no regular file holds the path, so Open gives up without
    // making folders or a file.
    if (errno == EINVAL) {
        m_LastError = errno;
        return false;
    }
    const int folderError = ForceDirectories(ExtractFilePath(ExpandFileName(path)));
    m_Fd = OpenRegularFile(osPath, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    // The folders' error is used only when the create also fails.
    if (m_Fd < 0) m_LastError = FileErrorAfterFolders(errno, folderError);
    created = m_Fd >= 0;
    if (created) NoteIdentity();
    return created;
}

void LogFileHandle::NoteIdentity() {
    const std::optional<Identity> identity = OpenIdentity();
    // When fstat fails, the identity is zeroed, and IsNamedBy then matches only a file with device
    // 0 and inode 0.
    m_Identity = identity ? *identity : Identity{};
}

bool LogFileHandle::IsNamedBy(const std::string& path) const {
    struct stat st {};
    // A closed handle and a path that names nothing both count as not named.
    if (m_Fd < 0 || ::stat(OsPath(path).c_str(), &st) != 0) return false;
    return st.st_dev == m_Identity.device && st.st_ino == m_Identity.inode;
}

bool LogFileHandle::Write(const std::string& bytes) {
    if (m_Fd < 0) return false; // the failed Open said why
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_Fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 with bytes still left is recorded as ENOSPC.
            m_LastError = n < 0 ? errno : ENOSPC;
            // Example: of 100 bytes, a first write takes 60 and the second fails; the last 60
            // bytes are cut off, which leaves the file as it was before the call.
            if (done > 0) CutWritten(done);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void LogFileHandle::CutWritten(size_t bytes) {
    struct stat st {};
    // The file is cut only when it holds at least that many bytes; the result of ftruncate is
    // ignored.
    if (::fstat(m_Fd, &st) == 0 && st.st_size >= static_cast<off_t>(bytes))
        (void)::ftruncate(m_Fd, st.st_size - static_cast<off_t>(bytes));
}

void LogFileHandle::Close() {
    if (m_Fd < 0) return;
    ::close(m_Fd);
    // -1 marks the handle closed for IsOpen, Write, IsNamedBy and OpenIdentity; the last error is
    // kept.
    m_Fd = -1;
}

std::optional<LogFileHandle::Identity> LogFileHandle::OpenIdentity() const {
    struct stat st {};
    if (m_Fd < 0 || ::fstat(m_Fd, &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}
