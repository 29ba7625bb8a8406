#include "common/LogFilePurger.h"

#include "common/FileUtils.h"

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The last-write time of a file in local time.
JexDateTime LocalWriteTime(const struct stat& st) {
    return JexDateTime(platform::FileTimeToLocalSystemTime(st.st_mtim));
}

bool IsDateFolderName(const std::string& name, size_t width) {
    if (name.size() != width) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

class Walker {
public:
    Walker(const LogFilePurger::Settings& settings, const JexDateTime& now)
        : m_Settings(settings), m_Now(now) {
        if (settings.dirByYear) m_Widths.push_back(4);
        if (settings.dirByMonth) m_Widths.push_back(2);
        if (settings.dirByDay) m_Widths.push_back(2);
    }

    // Purges the folder open at fd (which it closes); depth counts the date folders above it.
    void Walk(int fd, size_t depth) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        const int dirFd = ::dirfd(dir);
        for (const std::string& name : names) {
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (depth >= m_Widths.size() || !IsDateFolderName(name, m_Widths[depth])) continue;
                const int sub = ::openat(dirFd, name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                Walk(sub, depth + 1);
                // Fails, leaving the folder, while anything is left in it; an empty folder that
                // stays loses nothing and is tried again at the next purge.
                (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
            } else if (S_ISREG(st.st_mode)) {
                if (!LogFileNamer::IsOwnFileName(name, m_Settings.name, m_Settings.linkString)) continue;
                if (IsInUse(st)) continue;
                const JexDateTime written = LocalWriteTime(st);
                // An old file that cannot be deleted loses nothing; the next purge tries again.
                if (m_Now > written && DaysBetween(m_Now, written) >= m_Settings.outofDateDays)
                    (void)::unlinkat(dirFd, name.c_str(), 0);
            }
        }
        ::closedir(dir);
    }

private:
    bool IsInUse(const struct stat& st) const {
        return m_Settings.inUse && m_Settings.inUse->device == st.st_dev && m_Settings.inUse->inode == st.st_ino;
    }

    const LogFilePurger::Settings& m_Settings;
    JexDateTime m_Now;
    std::vector<size_t> m_Widths;
};

} // namespace

void LogFilePurger::Purge(const Settings& settings, const JexDateTime& now) {
    if (settings.outofDateDays <= 0 || settings.name.base.empty()) return;
    const std::string folder = settings.folder.empty() ? std::string(".") : OsPath(settings.folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Walker(settings, now).Walk(fd, 0);
}
