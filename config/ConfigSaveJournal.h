#pragma once
// A save of the configuration replaces several files one after the other (the server file, the
// block files, the settings files), and they make sense only together: a server file naming a
// range that its block file does not bind yet loses the range at the next read, and the save
// after that loses it for good. Before such a save replaces anything, the journal keeps the old
// bytes of its files in one file beside them, and the save removes it once it is done. A save
// cut short (the program killed, the power gone) leaves the journal behind, and the next read
// first puts every file back as it was before that save.
#include <optional>
#include <string>
#include <vector>

namespace config {

// A file as it was before a save: its bytes, or that it was not there.
struct FileBefore {
    std::string path;
    bool existed = false;
    std::string bytes;
};
// Nothing is remembered of something that is no regular file.
std::optional<FileBefore> RememberFile(const std::string& path);
// A file that was not there goes again, one that changed gets its bytes back. True when the
// file is as it was then.
bool PutBack(const FileBefore& before);

class ConfigSaveJournal {
public:
    static constexpr const char* kFileName = "OstrelServer.xml.saving";

    // The journal of the configuration folder (which ends in '/').
    explicit ConfigSaveJournal(const std::string& folder);

    // Keeps the files (each one in the folder) before the save touches them. False, with errno
    // saying why, when the journal cannot be written: the save then goes on without one.
    bool Begin(const std::vector<FileBefore>& files);
    // The save is done, or put back: the journal goes.
    void End();
    // Puts back the files of a failed save; the journal goes only once all of them are as they
    // were (else the next read tries again). False when one could not be put back.
    static bool PutBackAll(const std::vector<FileBefore>& files);

    enum class Recovery { NoJournal, PutBack, Failed, Unreadable };
    // A journal left by a save cut short: puts back every file it names and then removes it; a
    // file that cannot be put back (a full disk) leaves it for the next read (Failed). One that
    // does not read as a journal is removed and puts back nothing (Unreadable).
    Recovery Recover();
    const std::string& Path() const { return path_; }

private:
    static std::string Encode(const std::vector<FileBefore>& files);
    std::optional<std::vector<FileBefore>> Decode(const std::string& text) const;

    std::string folder_;
    std::string path_;
};

} // namespace config
