#pragma once
// File and path functions. Both '\' and '/' separate the pieces of a path; every path is
// handed to the operating system with '/' only, so "x\y\z.txt" names x/y/z.txt.
// Files are read and written as raw bytes. None of these functions reports an error, except
// those that say how they do.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <sys/types.h>
#include <vector>

// The path as the operating system takes it: every '\' turned into '/'.
std::string OsPath(const std::string& path);

// True when the path exists and is not a folder.
bool FileExists(const std::string& path);
// The file's size; 0 for a folder or a missing file.
int64_t FileSize(const std::string& path);

// Up to and including the last separator; empty when there is none.
std::string ExtractFilePath(const std::string& path);
// Up to, not including, the last separator; empty when there is none.
std::string ExtractFileDir(const std::string& path);
// After the last separator; the whole path when there is none.
std::string ExtractFileName(const std::string& path);
// From the last '.' of the whole path on (folder names included); empty when there is none.
std::string ExtractFileExt(const std::string& path);
// The path without the part from its last '.' on, followed by ext as given.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// The absolute path with "." and ".." resolved (no links followed); empty when it cannot be
// formed or is longer than 4095 characters.
std::string ExpandFileName(const std::string& path);

// Full path of the running program file; its folder is ExtractFilePath of it.
std::string GetAppFileName();
// The program's version, "major.minor.release.build".
std::string GetAppVersion();

// The whole file; empty when it is missing or cannot be opened.
std::string ReadFileToString(const std::string& path);
void ReadFileToString(const std::string& path, std::string& out);
// The whole file, or false with errno saying why it could not be read (EINVAL for something
// that is no regular file); out is then empty.
bool TryReadFileToString(const std::string& path, std::string& out);
// True when no file is found under the path: nothing, or a folder, as FileExists says. A file
// that is there but cannot be reached (a link loop, a folder that may not be searched) is not
// missing: taken for missing, it would be made anew over what it holds.
bool FileMissing(const std::string& path);
// The file split at every LF, each line trimmed of blanks (so CR LF ends work too). A missing
// or empty file gives one empty line; a final LF gives an empty last line.
void ReadFileToLines(const std::string& path, std::vector<std::string>& lines);
// Reads the file from offset on in pieces of at most chunkSize bytes, handing each to take, which
// returns false to stop there: the memory it takes does not grow with the file. Something that
// is no regular file (a pipe) has no content: nothing is handed. False, with errno saying why,
// when the file cannot be opened or read.
using FileChunkTaker = std::function<bool(const char* data, size_t size)>;
bool ReadFileInChunks(const std::string& path, int64_t offset, size_t chunkSize, const FileChunkTaker& take);

// Writes every line followed by lineEnd (the last one too), creating missing folders. Nothing
// happens for no lines. The new content goes to a temporary file in the same folder first,
// which then replaces the old file, so a failed write leaves the old file as it was. False,
// with errno saying why, when the file could not be written (true for no lines).
bool WriteStringToFile(const std::string& path, const std::list<std::string>& lines,
                       const std::string& lineEnd);
bool WriteStringToFile(const std::string& path, const std::vector<std::string>& lines,
                       const std::string& lineEnd);
// Writes the file the way WriteStringToFile does, with content that need not be held whole: fill
// hands it over piece by piece to append, which returns false when a piece could not be written;
// fill returns false to give up, errno saying why. The old file is replaced only when fill
// returns true and everything was written; otherwise, an exception out of fill included, it
// stays as it was and the temporary file is removed.
using FileAppender = std::function<bool(const char* data, size_t size)>;
bool WriteFileInPieces(const std::string& path, const std::function<bool(const FileAppender& append)>& fill);

// Creates every missing folder of the path. Returns 0, or the errno of the first folder that
// could not be made for another reason than that it exists (a full disk, no permission): the file
// operation that needs the folder then fails with ENOENT, and FileErrorAfterFolders gives the
// reason to report.
int ForceDirectories(const std::string& path);

// The reason for a file operation that failed with error after ForceDirectories returned
// folderError: a missing folder is explained by the folder's own failure.
inline int FileErrorAfterFolders(int error, int folderError) {
    return error == ENOENT && folderError != 0 ? folderError : error;
}

// Test hook: replaces the write(2) call with which WriteStringToFile and WriteFileInPieces fill
// their file, so a test can make a write fail. Null restores the real call.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetFileWriteFunctionForTest(FileWriteFunction function);
