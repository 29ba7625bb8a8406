/*
 * Decides where configuration files lie and which file a name stands for: names are compared with
 * ASCII letter case folded, the folder is scanned when the exact name is not there, and paths are
 * expanded for messages.
 */
#include "config/ConfigFolder.h"

#include "common/FileUtils.h"

#include <filesystem>
#include <system_error>

namespace config {
namespace {

// Only ASCII letters fold; every other byte, including those of UTF-8 names, must match exactly.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

} // namespace

bool IsProgramFileName(const std::string& fileName) {
    for (const char* own : {kServerFileName, kDeviceTypesFileName, kOptionsFileName, kMxStationsFileName})
        if (SameIgnoringCase(fileName, own)) return true;
    return false;
}

std::string DefaultConfigFolder() { return ExtractFilePath(GetAppFileName()) + "../config/"; }

std::string ProgramFolderRefusal() {
    const std::string folder = ExtractFilePath(GetAppFileName());
    // Any '\' in the program folder gives the warning; an empty string means the folder can be
    // used.
    if (folder.find('\\') == std::string::npos) return "";
    return "Warning! The program folder " + folder +
           " holds a '\\', which configuration paths read as a folder separator: install the program in another folder.";
}

std::string ResolveConfigFile(const std::string& folder, const std::string& fileName) {
    const std::string exact = folder + fileName;
    if (FileExists(exact)) return exact;
    std::error_code ec;
    std::string best;
    std::string unreachable;
    // An empty folder is read as the working folder; an error while opening or advancing the scan
    // ends it.
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : OsPath(folder), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!SameIgnoringCase(name, fileName)) continue;
        if (FileExists(folder + name)) {
            if (best.empty() || name < best) best = name;
        } else if (!FileMissing(folder + name) && (unreachable.empty() || name < unreachable)) {
            unreachable = name;
        }
    }
    if (!best.empty()) return folder + best;
    // Without a readable match, the exact name is returned unless it is missing and a case variant
    // exists that cannot be reached, which is then named.
    return unreachable.empty() || !FileMissing(exact) ? exact : folder + unreachable;
}

std::string ShownPath(const std::string& path) {
    const std::string expanded = ExpandFileName(path);
    // When expansion gives nothing, the path is shown as given.
    return expanded.empty() ? path : expanded;
}

} // namespace config
