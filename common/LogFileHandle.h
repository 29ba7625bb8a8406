#pragma once
// The open log file of a logger: opened for appending, created with its missing folders when it
// cannot be opened. A failed open leaves it closed, so the next line tries again. Not locked:
// the logger serialises its file work.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

class LogFileHandle {
public:
    // Which file on disk a handle has open, whatever its name.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };

    LogFileHandle() = default;
    ~LogFileHandle();
    LogFileHandle(const LogFileHandle&) = delete;
    LogFileHandle& operator=(const LogFileHandle&) = delete;

    // Opens the file for reading and appending. When that fails, creates the missing folders of
    // its full path and the file, and opens it. Returns whether a file is open; created tells
    // whether it had to be made, size is its size in bytes (0 when made).
    bool Open(const std::string& path, bool& created, int64_t& size);
    bool IsOpen() const { return m_Fd >= 0; }
    // Writes the bytes at the file's end; false when not all of them were written, and then
    // none of them stays (a line cut by a full disk would glue the next line to its half).
    bool Write(const std::string& bytes);
    // Whether the open file is still the one the path names: one deleted or renamed while open
    // would take every later line out of sight.
    bool IsNamedBy(const std::string& path) const;
    void Close();
    // The open file's identity; none when closed.
    std::optional<Identity> OpenIdentity() const;
    // The system's error number of the last Open or Write that failed.
    int LastError() const { return m_LastError; }

private:
    void NoteIdentity();
    // Takes the last bytes written off the file's end again.
    void CutWritten(size_t bytes);

    int m_Fd = -1;
    int m_LastError = 0;
    Identity m_Identity; // of the open file
};
