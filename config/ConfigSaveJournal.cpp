/*
 * Keeps the pre-save bytes of the configuration files in one journal file and puts them back after
 * a save that failed or was cut short. RememberFile captures one file, Begin writes the whole list
 * behind a header line with per-file length lines, and End deletes the journal. Recover reads the
 * journal back through Decode, restores the files with PutBack in reverse order, then deletes it.
 * Only bare file names are stored: Decode joins them to the folder given to the constructor.
 */
#include "config/ConfigSaveJournal.h"

#include "common/FileUtils.h"
#include "platform/WriteTarget.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <list>
#include <system_error>

namespace config {

namespace {

constexpr std::string_view kHeader = "OstrelServer save journal\n";

// The next decimal number of text at position, then the character after it must be end.
bool TakeNumber(const std::string& text, size_t& position, char end, size_t& number) {
    const char* first = text.data() + position;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(first, last, number);
    if (error != std::errc() || stop == first || stop == last || *stop != end) return false;
    position = static_cast<size_t>(stop - text.data()) + 1;
    return true;
}

// Only a plain name of a file in the folder is put back.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void RemoveFile(const std::string& path) {
    std::error_code ignored;
    // Errors are ignored: a journal that is already gone is the wanted result.
    std::filesystem::remove(OsPath(path), ignored);
}

} // namespace

std::optional<FileBefore> RememberFile(const std::string& path) {
    FileBefore before{path, false, {}};
    if (TryReadFileToString(path, before.bytes)) {
        before.existed = true;
        return before;
    }
    // A file that could not be read because it is absent is remembered as not existing. Any other
    // read failure gives nullopt, and the caller then leaves that file out of the journal.
    if (errno == ENOENT) return before;
    return std::nullopt;
}

bool PutBack(const FileBefore& before) {
    std::string now;
    const bool exists = TryReadFileToString(before.path, now);
    if (!before.existed) {
        if (!exists) return true;
        std::error_code error;
        // True only when the file was removed and no error was reported.
        return std::filesystem::remove(OsPath(before.path), error) && !error;
    }
    if (exists && now == before.bytes) return true;
    // A settings file that is a link was written through it: its target gets the old bytes back,
    // and the link stays.
    return WriteStringToFile(platform::WriteTarget(OsPath(before.path)), std::list<std::string>{before.bytes}, "");
}

ConfigSaveJournal::ConfigSaveJournal(const std::string& folder) : folder_(folder), path_(folder + kFileName) {}

bool ConfigSaveJournal::Begin(const std::vector<FileBefore>& files) {
    if (WriteStringToFile(path_, std::list<std::string>{Encode(files)}, "")) return true;
    // errno is saved around RemoveFile, so the caller still sees why the journal write failed.
    const int error = errno;
    RemoveFile(path_); // an older one must not put back this save's files
    errno = error;
    return false;
}

void ConfigSaveJournal::End() { RemoveFile(path_); }

bool ConfigSaveJournal::PutBackAll(const std::vector<FileBefore>& files) {
    bool all = true;
    // Files are put back last one first. Because all stands on the right of &&, PutBack still runs
    // for every file after one has failed.
    for (auto file = files.rbegin(); file != files.rend(); ++file) all = PutBack(*file) && all;
    return all;
}

ConfigSaveJournal::Recovery ConfigSaveJournal::Recover() {
    std::string text;
    if (!TryReadFileToString(path_, text)) return Recovery::NoJournal;
    const std::optional<std::vector<FileBefore>> files = Decode(text);
    // A journal that decodes but cannot be put back in full stays on disk. One that does not
    // decode is removed, just like a finished one.
    if (files && !PutBackAll(*files)) return Recovery::Failed;
    End();
    return files ? Recovery::PutBack : Recovery::Unreadable;
}

// Per file: "<existed 0|1> <name length> <byte length>\n", the name, the bytes.
std::string ConfigSaveJournal::Encode(const std::vector<FileBefore>& files) {
    std::string text(kHeader);
    for (const FileBefore& file : files) {
        const std::string name = ExtractFileName(file.path);
        // Example: an existing "A.xml" holding 3 bytes adds "1 5 3\n", then "A.xml", then the 3
        // bytes. The lengths let the bytes hold any character, newlines included.
        text += std::string(file.existed ? "1" : "0") + " " + std::to_string(name.size()) + " " +
                std::to_string(file.bytes.size()) + "\n" + name + file.bytes;
    }
    return text;
}

std::optional<std::vector<FileBefore>> ConfigSaveJournal::Decode(const std::string& text) const {
    // The header is the only check that the text is a journal; a truncated file fails here or at a
    // length check further on.
    if (text.compare(0, kHeader.size(), kHeader) != 0) return std::nullopt;
    std::vector<FileBefore> files;
    size_t position = kHeader.size();
    while (position < text.size()) {
        size_t existed = 0, nameLength = 0, byteLength = 0;
        if (!TakeNumber(text, position, ' ', existed) || existed > 1 || !TakeNumber(text, position, ' ', nameLength) ||
            !TakeNumber(text, position, '\n', byteLength))
            return std::nullopt;
        // Both lengths are tested against what is left, using subtractions that cannot wrap,
        // before any substr.
        if (nameLength > text.size() - position || byteLength > text.size() - position - nameLength)
            return std::nullopt;
        const std::string name = text.substr(position, nameLength);
        // A name with a separator or NUL, or "." or "..", rejects the whole journal, so nothing
        // outside the folder is written.
        if (!IsPlainFileName(name)) return std::nullopt;
        files.push_back(FileBefore{folder_ + name, existed == 1, text.substr(position + nameLength, byteLength)});
        position += nameLength + byteLength;
    }
    return files;
}

} // namespace config
