#pragma once
// Forms the name of a logger's current file from its base name, the naming rule, the date
// folders, the link text and the date and time; and recognises the names it forms, so that the
// purge of old files touches nothing else. Paths are formed with '/' for the date folders; the
// base name may use '\' or '/'.
//
// The file logger and the memo logger share it. They differ only in the characters that end a
// folder part, which the constructor takes.
#include "common/JexDateTime.h"
#include "common/LogNameAppendType.h"

#include <cstdint>
#include <string>

class LogFileNamer {
public:
    struct Settings {
        TLogNameAppendType appendType = atNone;
        // The text between the parts of a name, already cleaned (CleanLinkString).
        std::string linkString = "_";
        bool dirByYear = false;
        bool dirByMonth = false;
        bool dirByDay = false;
        // Bytes; 0 means no limit. With a limit, atByMonth and atByDay names are numbered.
        int64_t sizeLimit = 0;
    };

    // A base name taken apart.
    struct Parts {
        std::string name;      // the base name, ".log" appended when it had no extension
        std::string folder;    // up to and including the last separator; empty when none
        std::string base;      // the file name without folder and extension
        std::string extension; // from the file name's last '.' on; ".log" when it had none
    };

    // separators: the characters that end a folder part.
    explicit LogFileNamer(std::string separators = "\\/");

    Parts Split(const std::string& name) const;

    // The current file name. now names atDateTime files and the date folders; the period start
    // names the other dated kinds. atNone, and any value above atByDay, give the name itself,
    // without date folders. With a size limit, atByMonth and atByDay take the first number whose
    // file is missing or smaller than the limit.
    std::string FileName(const Parts& parts, const Settings& settings, const JexDateTime& now,
                         const JexDateTime& periodStart) const;

    // True when fileName (no folder) is base + extension, or base followed by one or two groups
    // of the link text and digits, then the extension: the names FileName forms.
    static bool IsOwnFileName(const std::string& fileName, const Parts& parts,
                              const std::string& link);

    // "yyyy/", "mm/" and "dd/" of the date, each when its flag is on, in that order.
    static std::string DateFolders(const JexDateTime& date, bool year, bool month, bool day);

    // The link text with every character that a file name cannot hold (\ / : * ? " < > |)
    // replaced by '_'.
    static std::string CleanLinkString(const std::string& link);

private:
    std::string m_Separators;
};
