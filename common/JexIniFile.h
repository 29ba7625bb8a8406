#pragma once
// One INI file, named by its path. Every call goes to the file; nothing is cached. A missing file
// reads as empty; a write tells whether it took place.
// '\' in the path counts as a folder separator.
#include <map>
#include <string>

class JexIniFile {
public:
    explicit JexIniFile(const std::string& fileName);
    virtual ~JexIniFile();

    // The key's value (at most 2047 characters), or the default when the file, the section or
    // the key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Sets one key; the file is created when missing and its folder exists. False (errno
    // saying why, where the system gave a reason) when nothing was written.
    bool WriteString(const std::string& section, const std::string& key,
                     const std::string& value) const;
    // Clears values and fills it with the section's keys (trimmed); a key that occurs again
    // later in the section overrides the earlier one; empty keys are skipped.
    void ReadSection(const std::string& section, std::map<std::string, std::string>& values) const;

private:
    std::string OsPath() const;

    std::string m_FileName;
};
