/*
 * Wraps one INI file path for reads and writes through platform::IniProfile. Each call builds a
 * fresh profile from the path, with every backslash turned into a forward slash, so nothing stays
 * cached between calls.
 */
#include "common/JexIniFile.h"

#include <algorithm>

#include "common/StringUtils.h"
#include "platform/IniProfile.h"

JexIniFile::JexIniFile(const std::string& fileName) : m_FileName(fileName) {}

JexIniFile::~JexIniFile() = default;

std::string JexIniFile::OsPath() const {
    std::string path = m_FileName;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string JexIniFile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    return platform::IniProfile(OsPath()).ReadString(section, key, defaultValue);
}

bool JexIniFile::WriteString(const std::string& section, const std::string& key,
                             const std::string& value) const {
    return platform::IniProfile(OsPath()).WriteString(section, key, value);
}

void JexIniFile::ReadSection(const std::string& section,
                             std::map<std::string, std::string>& values) const {
    values.clear();
    // Keys and values are trimmed, and keys that are empty after trimming are skipped. Assigning
    // into the map lets a key met later in the iteration replace the value of an earlier one.
    for (const auto& [rawKey, rawValue] : platform::IniProfile(OsPath()).ReadSection(section)) {
        std::string key = Trim(rawKey);
        if (!key.empty()) values[key] = Trim(rawValue);
    }
}
