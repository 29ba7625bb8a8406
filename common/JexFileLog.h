#pragma once
// The library's file logger. Lines whose level passes LogLevel are stamped, queued and written
// to a log file, by the logger's writer thread (LogCache on) or at once by the caller (LogCache
// off). File names carry date and time parts as LogNameAppendType chooses, may sit in year,
// month and day folders, and roll over by size, by period, by month or by day; a full file of
// the plain kind is trimmed from the top. Lines can also be copied to the external log viewer,
// and the writer thread deletes out-of-date files of the logger's own.
//
// The file side (settings, queue, file, writer thread) is a LogFileWriter, shared with the memo
// logger; its locks are described there.
#include "common/JexDateTime.h"
#include "common/LogFileWriter.h"
#include "common/LogNameAppendType.h"
#include "common/LogRepeatFilter.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class FileLogThread;

class JexFileLog {
public:
    // One queued line: the local time it was queued at, and the complete line as it goes into
    // the file (stamp, text, CR LF).
    using LogData = LogFileWriter::LogData;

    // The logger's source of the local date and time.
    using Clock = LogFileWriter::Clock;

    // A queue longer than this drops new texts.
    static constexpr size_t kMaxQueuedLines = LogFileWriter::kMaxQueued;
    // FlushLog writes at most this many of the oldest waiting lines.
    static constexpr size_t kMaxFlushedLines = LogFileWriter::kMaxFlushed;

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
    int GetLogLevel() const { return m_Settings.logLevel; }
    bool GetLogCache() const { return m_Settings.logCache; }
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

    // Queues the stamped line(s) of one text; the queue lock is held.
    void QueueTextLocked(const JexDateTime& now, const std::string& stamp, const std::string& text);
    std::string ViewerLogName(bool wholeName) const;

    // Declared before the writer, which keeps a reference to them.
    LogFileWriter::Settings m_Settings;
    LogFileWriter m_Writer;
    // Guarded by the queue lock.
    LogRepeatFilter m_Repeats{"[Repeat "};
    std::string m_ExecutablePath;
    std::unique_ptr<FileLogThread> m_Thread;
};

// The writer thread of a file logger: writes queued lines in batches while LogCache is on, and
// after every 1000 idle passes (300 ms each) deletes out-of-date log files.
class FileLogThread : public LogWriterThread {
public:
    explicit FileLogThread(JexFileLog* owner);
    ~FileLogThread() override;

    // Deletes the owner's out-of-date files below the folder (the base name's folder), when
    // DeleteOutofDateFiles is on and OutofDateDays is above 0.
    void PurgeOutofDateFiles(const std::string& folder);
};
