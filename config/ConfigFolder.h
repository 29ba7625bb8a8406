#pragma once
// Where the configuration files lie, and how a file name is matched there.
#include <string>

namespace config {

// The files of the configuration folder that the program itself reads or writes: the server
// file, the device-type catalogue, the program's options and the MX station table.
inline constexpr const char* kServerFileName = "OstrelServer.xml";
inline constexpr const char* kDeviceTypesFileName = "MemoryDevice.xml";
inline constexpr const char* kOptionsFileName = "OstrelServer.ini";
inline constexpr const char* kMxStationsFileName = "MxStations.ini";

// True when fileName would be resolved to one of those files: equal to one of them but for
// ASCII letter case, as ResolveConfigFile matches names.
bool IsProgramFileName(const std::string& fileName);

// The program folder followed by "../config/".
std::string DefaultConfigFolder();

// Empty when the program's folder can be used; otherwise the warning that says why not: its path
// holds a '\', which the file functions read as a folder separator (as the configuration's paths
// are written), so another folder's configuration, another installation's, would be read and
// written in its place.
std::string ProgramFolderRefusal();

// The path of fileName in folder (which ends in '/'). A file of exactly that name wins; else an
// existing file whose name differs only in ASCII letter case is taken (the first in byte order),
// so a configuration copied from a case-insensitive file system is read and rewritten in place,
// never duplicated. With none that can be read, a file that is there but cannot be reached (a
// link loop, a folder that may not be searched) is named, the exact name first, so that it is
// refused rather than made anew. With no match the exact name is returned, for a file yet to be
// created.
std::string ResolveConfigFile(const std::string& folder, const std::string& fileName);

// A path as a message shows it to the operator: absolute, with "." and ".." resolved (so
// ".../bin/../config/x" reads ".../config/x"); the path as given when it cannot be formed.
std::string ShownPath(const std::string& path);

} // namespace config
