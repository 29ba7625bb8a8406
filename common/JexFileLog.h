#pragma once
// The library's file logger. Lines whose level passes LogLevel are stamped, queued and written
// to a log file, by the logger's writer thread (LogCache on) or at once by the caller (LogCache
// off). File names carry date and time parts as LogNameAppendType chooses, may sit in year,
// month and day folders, and roll over by size, by period, by month or by day; a full file of
// the plain kind is trimmed from the top. Lines can also be copied to the external log viewer,
// and the writer thread deletes out-of-date files of the logger's own.
//
// Locks: the queue lock guards the queue and the repeat filter; the file lock guards the file,
// its name and the settings the file work reads. Writing one line (taking it from the queue,
// the roll-over check, open, write, close) holds the file lock throughout, so setters that close
// or rename the file never meet a write half-way and lines reach the file in queue order. The
// file lock may be held while the queue lock is taken, never the reverse.
#include "common/JexCriticalSection.h"
#include "common/JexDateTime.h"
#include "common/JexEvent.h"
#include "common/JexThread.h"
#include "common/LogFileHandle.h"
#include "common/LogFileNamer.h"
#include "common/LogFilePurger.h"
#include "common/LogNameAppendType.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileLogThread;

class JexFileLog {
public:
    // One queued line: the local time it was queued at, and the complete line as it goes into
    // the file (stamp, text, CR LF).
    struct LogData {
        JexDateTime time;
        std::string text;
    };

    // The logger's source of the local date and time.
    using Clock = std::function<JexDateTime()>;

    // A queue longer than this drops new texts.
    static constexpr size_t kMaxQueuedLines = 1000000;
    // FlushLog writes at most this many of the oldest waiting lines.
    static constexpr size_t kMaxFlushedLines = 7999;

    JexFileLog();
    // A logger that reads the time from clock. Without its writer thread (startWriter false),
    // queued lines wait for a caller with LogCache off, FlushLog or destruction.
    explicit JexFileLog(Clock clock, bool startWriter = true);
    virtual ~JexFileLog();
    JexFileLog(const JexFileLog&) = delete;
    JexFileLog& operator=(const JexFileLog&) = delete;

    // Settings. Bounded ones: LogFileSize below 1 is 0 (no limit); EraseLines below 1 is 1;
    // OutofDateDays below 0 is 0; LogLevel below 1 is 1; LogFileTimePeriod below 10 is 10.
    void SetLogFileSize(int value);
    void SetEraseLines(int value);
    void SetOutofDateDays(int value);
    void SetDeleteOutofDateFiles(bool value);
    void SetLogLevel(int value);
    // Closes the file and forms the file name anew.
    void SetLogNameAppendType(TLogNameAppendType value);
    void SetLogFileTimePeriod(int value);
    // The period start becomes today at the value's time of day; the file name is formed anew.
    void SetLogFileTime(const JexDateTime& value);
    // The header lines: the text cut at every LF, each piece without trailing blanks.
    void SetLogHeader(const std::string& header);
    void SetKeepLogOpen(bool value);
    bool GetKeepLogOpen() const;
    void SetLogDate(bool value);
    void SetLogTime(bool value);
    void SetLogMSecs(bool value);
    void SetLogToFile(bool value);
    void SetLogCache(bool value);
    void SetCreateDirByYear(bool value);
    void SetCreateDirByMonth(bool value);
    void SetCreateDirByDay(bool value);
    void SetRepeatLogFilter(bool value);
    void SetVirodEzodow(bool value);
    // Stored as given; cleaned at the next file-name build.
    void SetAppendLinkString(const std::string& value);

    std::string GetLogFilename() const;
    std::string GetCurrentFileName() const;
    JexDateTime GetPeriodStart() const;
    int GetLogLevel() const { return m_LogLevel; }
    bool GetLogCache() const { return m_LogCache; }
    std::vector<std::string> GetHeaderLines() const;

    // The 19 settings keys of an INI section. Loading from a missing file changes nothing;
    // loading stores the values as read (only a negative size limit is taken as no limit) and
    // sets the period start from "LogFileTime" as SetLogFileTime does, without a new name.
    void SaveSettings(const std::string& iniPath, const std::string& section);
    void LoadSettings(const std::string& iniPath, const std::string& section);

    // The file. BuildFileName stores the base name (".log" added when it has no extension) and
    // forms the current file name, closing the open file first.
    void BuildFileName(std::string name);
    void OpenLogFile();
    void CloseLogFile();
    // The roll-over rule, applied to the line about to be written.
    void CheckFileNameChange(const LogData& line);
    // Trims the current file from the top until a line of incoming bytes fits below the limit.
    void DecreaseFileSize(int incoming);

    // Writing. The viewer copy (VirodEzodow) is sent whatever the level; the line is queued when
    // 1 <= level <= LogLevel.
    void WriteLog(const std::string& text, int level);
    void WriteLog(const std::string& text, JexFileLogLevel level);
    void WriteLog(const std::vector<std::string>& lines, int level);
    void WriteLogToFile(const std::string& text);
    void WriteLogToFile(const std::vector<std::string>& lines);
    // Writes the oldest queued line.
    void WriteLogAction();
    // Writes the oldest waiting lines, at most kMaxFlushedLines of them.
    void FlushLog();

private:
    friend class FileLogThread;

    void Initialise(bool startWriter);
    size_t QueueLength() const;
    // Queues the stamped line(s) of one text; the queue lock is held.
    void QueueTextLocked(const JexDateTime& now, const std::string& stamp, const std::string& text);
    // Writes up to count queued lines, the file kept open between them, stopping early when stop
    // says so; then closes the file unless KeepLogOpen.
    void WriteQueued(size_t count, const std::function<bool()>& stop);
    // Writes the oldest queued line; false when the queue was empty.
    bool WriteOneLine(bool keepOpen);
    // The file lock is held by the callers of these.
    void BuildFileNameLocked(const std::string& name);
    void ApplyLogFileTimeLocked(const JexDateTime& value);
    std::string ViewerLogName(bool wholeName) const;
    LogFilePurger::Settings PurgeSettings(const std::string& folder) const;

    Clock m_Clock;
    const LogFileNamer m_Namer;

    // Queue lock: the queue and the repeat filter.
    mutable JexCriticalSection m_Lock;
    std::deque<LogData> m_Queue;
    int m_RepeatCount = 0;
    std::string m_LastText;

    // File lock: the file, its names and the settings the file work reads.
    mutable JexCriticalSection m_FileLock;
    std::string m_LogFilename;
    std::string m_CurrentFileName;
    LogFileHandle m_File;
    int64_t m_SizeCounter = 0;
    JexDateTime m_LogFileTime;
    JexDateTime m_PeriodStart;
    std::string m_AppendLinkString = "_";
    std::string m_LogHeader;
    std::vector<std::string> m_HeaderLines;

    std::atomic<bool> m_KeepLogOpen{false};
    std::atomic<int> m_LogFileSize{0};
    std::atomic<int> m_EraseLines{100};
    std::atomic<int> m_OutofDateDays{7};
    std::atomic<bool> m_DeleteOutofDateFiles{false};
    std::atomic<bool> m_LogDate{true};
    std::atomic<bool> m_LogTime{true};
    std::atomic<bool> m_LogMSecs{true};
    std::atomic<bool> m_LogToFile{true};
    std::atomic<bool> m_LogCache{true};
    std::atomic<uint8_t> m_LogNameAppendType{atNone};
    std::atomic<int> m_LogFileTimePeriod{60};
    std::atomic<int> m_LogLevel{3};
    std::atomic<bool> m_CreateDirByYear{false};
    std::atomic<bool> m_CreateDirByMonth{false};
    std::atomic<bool> m_CreateDirByDay{false};
    std::atomic<bool> m_RepeatLogFilter{false};
    std::atomic<bool> m_VirodEzodow{false};
    std::string m_ExecutablePath;

    std::unique_ptr<FileLogThread> m_Writer;
};

// The writer thread of a file logger: writes queued lines in batches while LogCache is on, and
// after every 1000 idle passes (300 ms each) deletes out-of-date log files.
class FileLogThread : public JexThread {
public:
    static constexpr int kIdleSleepMs = 300;
    static constexpr int kIdlePassesBetweenPurges = 1000;

    explicit FileLogThread(JexFileLog* owner);
    ~FileLogThread() override;

    // Deletes the owner's out-of-date files below the folder (the base name's folder), when
    // DeleteOutofDateFiles is on and OutofDateDays is above 0.
    void PurgeOutofDateFiles(const std::string& folder);

protected:
    void Execute() override;

private:
    bool Stopping() const { return Terminated() || m_Stopping; }

    JexFileLog* m_Owner;
    JexEvent m_Wake;
    std::atomic<bool> m_Stopping{false};
};
