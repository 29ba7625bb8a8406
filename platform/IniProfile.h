#pragma once
// Reading and writing one INI file with private-profile semantics:
// - "[name]" opens a section (text after ']' is ignored); "key=value" lines belong to the last
//   section opened; lines before the first section and lines starting with ';' are ignored;
//   CR LF, LF and CR alone end a line; a UTF-8 byte-order mark at the start is skipped. A file
//   that starts with a UTF-16 byte-order mark (saved as "Unicode" or "Unicode big endian" by a
//   Windows editor) is read as UTF-8 text, and a write keeps it in its UTF-16 form with its mark.
// - Section and key names match ASCII case-insensitively after trimming blanks; the first
//   matching section and the first matching key in it win. A line without '=' inside a section
//   is a key without a value: ReadString gives the default for it, ReadSection an empty value.
// - ReadString trims the value, removes one pair of matching surrounding quotes and cuts it to
//   2047 characters; an empty value gives "", a missing file, section or key the default.
// - WriteString replaces the first matching key line in place (keeping the file's spelling of
//   the key and the line's end) and keeps every other byte; a new key goes after the last key of
//   its section, a new section at the end of the file; new lines are "key=value" CR LF. A
//   value that ReadString would not give back as it is (blanks at either end, or a pair of
//   matching surrounding quotes) is written in double quotes, so it reads back unchanged.
//   The file is created only when its folder exists. The new text is written to a temporary
//   file in the same folder and renamed over the old one, so readers see the old or the new
//   file, never a mix. Writers in all processes and threads are serialised by an exclusive
//   flock on the folder itself (a lock on the file would be lost by the rename, and the folder
//   needs no extra lock file).
//   A section, key or value holding CR or LF, a section name holding ']', or a key holding '='
//   or starting with '[' or ';' is refused (errno EINVAL).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class IniProfile {
public:
    static constexpr size_t kMaxValueLength = 2047;

    explicit IniProfile(std::string path);

    const std::string& Path() const { return path_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Every key line of the first matching section, in file order, as (key, value) with both
    // trimmed and the value's quotes kept; comments and blank lines are left out.
    std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;
    // False when the text was refused or the file could not be written (nothing changed then).
    bool WriteString(const std::string& section, const std::string& key,
                     const std::string& value) const;

private:
    std::string path_;
};

} // namespace platform
