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
    // Writes the bytes at the file's end; false when not all of them were written.
    bool Write(const std::string& bytes);
    void Close();
    // The open file's identity; none when closed.
    std::optional<Identity> OpenIdentity() const;
    // The system's error number of the last Open or Write that failed.
    int LastError() const { return m_LastError; }

private:
    int m_Fd = -1;
    int m_LastError = 0;
};
