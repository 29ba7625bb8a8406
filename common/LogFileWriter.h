#pragma once
// The file side that the file logger and the memo logger share: the settings both keep, the
// queue of stamped lines waiting for the file, the file with its names, and the writing of
// queued lines one at a time (take the oldest under the queue lock, apply the roll-over rule,
// open, write, close unless kept open, count the bytes), by the caller or by a LogWriterThread.
// The loggers fill the queue each by its own rules; on the file side they differ only in what
// Rules holds.
//
// Locks: the queue lock guards the queue; a logger guards what it keeps beside the queue (its
// repeat filter, the memo queue) with it too. The file lock guards the file, its names and the
// settings the file work reads. Writing one line (taking it from the queue, the roll-over check,
// open, write, close) holds the file lock throughout, so setters that close or rename the file
// never meet a write half-way and lines reach the file in queue order. The file lock may be
// held while the queue lock is taken, never the reverse.
//
// A file that cannot be opened or written loses its lines, and one that cannot be shortened
// grows past its size limit; the writer goes on with the next line either way, and reports the
// first failure of each such run through the logger's warning sink.
#include "common/JexCriticalSection.h"
#include "common/JexDateTime.h"
#include "common/JexEvent.h"
#include "common/JexThread.h"
#include "common/LogFileHandle.h"
#include "common/LogFileNamer.h"
#include "common/LogNameAppendType.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class LogFileWriter {
public:
    // One queued line: the local time it was queued at, and the complete line as it goes into
    // the file (stamp, text, CR LF).
    struct LogData {
        JexDateTime time;
        std::string text;
    };

    // The logger's source of the local date and time.
    using Clock = std::function<JexDateTime()>;

    // What differs between the loggers' file sides.
    struct Rules {
        // The characters that end the folder part of the base name.
        std::string separators = "\\/";
        // Lines one trim pass removes beyond EraseLines.
        int extraErasedLines = 0;
    };

    // The settings both loggers keep; any thread may read and change them at any time. The
    // writer reads them as its work needs them. LogFileSize and EraseLines change through the
    // writer's setters, which wait for a line being written.
    struct Settings {
        std::atomic<bool> keepLogOpen{false};
        std::atomic<int> logFileSize{0};
        std::atomic<int> eraseLines{100};
        std::atomic<int> outofDateDays{7};
        std::atomic<bool> deleteOutofDateFiles{false};
        std::atomic<bool> logDate{true};
        std::atomic<bool> logTime{true};
        std::atomic<bool> logMSecs{true};
        std::atomic<bool> logToFile{true};
        std::atomic<bool> logCache{true};
        std::atomic<int> logFileTimePeriod{60};
        std::atomic<int> logLevel{3};
        std::atomic<bool> createDirByYear{false};
        std::atomic<bool> createDirByMonth{false};
        std::atomic<bool> createDirByDay{false};
        std::atomic<bool> repeatLogFilter{false};
        std::atomic<bool> virodEzodow{false};
    };

    // A queue longer than this drops new texts.
    static constexpr size_t kMaxQueued = 1000000;
    // FlushLog writes at most this many of the oldest waiting lines.
    static constexpr size_t kMaxFlushed = 7999;

    // settings belong to the logger and must outlive the writer. LogFileTime and the period
    // start begin as the clock's present time.
    LogFileWriter(Settings& settings, Clock clock, Rules rules);
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    const Settings& GetSettings() const { return m_Settings; }
    JexDateTime Now() const { return m_Clock(); }
    // The stamp of a line written at time, as LogDate, LogTime and LogMSecs choose.
    std::string Stamp(const JexDateTime& time) const;

    // Settings kept under the file lock.
    // Below 0 is 0 (no limit).
    void SetLogFileSize(int value);
    // Below 1 is 1.
    void SetEraseLines(int value);
    std::string GetLogFilename() const;
    // Stores the base name (".log" added when it has no extension) and forms the current file
    // name, closing the open file first.
    void SetLogFilename(const std::string& name);
    TLogNameAppendType GetLogNameAppendType() const;
    // Closes the file and forms the file name anew.
    void SetLogNameAppendType(TLogNameAppendType value);
    JexDateTime GetLogFileTime() const;
    // The period start becomes today at the value's time of day; the file name is formed anew.
    void SetLogFileTime(const JexDateTime& value);
    std::string GetAppendLinkString() const;
    // Stored as given; cleaned at the next file-name build.
    void SetAppendLinkString(const std::string& value);
    std::string GetLogHeader() const;
    // The header lines: the text cut at every LF, each piece without trailing blanks.
    void SetLogHeader(const std::string& header);
    std::vector<std::string> GetHeaderLines() const;
    std::string GetCurrentFileName() const;
    JexDateTime GetPeriodStart() const;

    // The file lock, for a logger that changes several settings as one step.
    JexCriticalSection& FileLock() const { return m_FileLock; }
    // Stores naming values as read from a settings file: the naming kind and the base name
    // unchecked, the link text, LogFileTime and the period start as SetLogFileTime sets them.
    // No file name is formed. The caller holds the file lock.
    void RestoreNamingLocked(uint8_t appendType, const JexDateTime& logFileTime,
                             const std::string& linkString, const std::string& logFilename);
    // The settings keys both loggers save, with their texts, in the order they are written.
    std::vector<std::pair<std::string, std::string>> SettingTexts() const;

    // Where the writer reports that lines are being lost or that the file grows past its size
    // limit: once when such a run of failures begins (the next success ends it). Called on the
    // writing thread with the file lock held; the logger sends the text to the log viewer.
    using WarningSink = std::function<void(const std::string& text)>;
    void SetWarningSink(WarningSink sink);

    // The queue. The ...Locked calls need the queue lock held.
    JexCriticalSection& QueueLock() const { return m_QueueLock; }
    // More than kMaxQueued lines wait: new texts are dropped.
    bool QueueFullLocked() const { return m_Queue.size() > kMaxQueued; }
    void PushLocked(LogData line) { m_Queue.push_back(std::move(line)); }
    size_t QueueLengthLocked() const { return m_Queue.size(); }
    size_t QueueLength() const;
    // With LogCache off the caller writes the lines that waited when it queued its own (waiting
    // counts them), before it returns.
    void WriteIfUncached(size_t waiting);

    // The file.
    void OpenLogFile();
    void CloseLogFile();
    // The roll-over rule, applied to the line about to be written.
    void CheckFileNameChange(const LogData& line);
    // Trims the current file from the top until a line of incoming bytes fits below the limit.
    void DecreaseFileSize(int incoming);
    // Writes the oldest queued line, closing the file afterwards unless KeepLogOpen.
    void WriteLogAction();
    // Writes up to count queued lines, the file kept open between them, stopping early when stop
    // says so; then closes the file unless KeepLogOpen.
    void WriteQueued(size_t count, const std::function<bool()>& stop);
    // Writes the oldest waiting lines, at most kMaxFlushed of them.
    void FlushLog();

    // The folder part of the base name; empty for the working folder.
    std::string LogFolder() const;
    // Deletes the logger's out-of-date files below the folder, when DeleteOutofDateFiles is on
    // and OutofDateDays is above 0.
    void PurgeOutofDateFiles(const std::string& folder);

private:
    // Writes the oldest queued line; false when the queue was empty.
    bool WriteOneLine(bool keepOpen);
    // The file lock is held by the callers of these.
    void BuildFileNameLocked(const std::string& name);
    void ApplyLogFileTimeLocked(const JexDateTime& value);
    void OpenLogFileLocked();
    // The outcome of writing to the file (false: the bytes are lost), reported once per run.
    void NoteWritten(bool written);
    void Warn(const std::string& text);

    Settings& m_Settings;
    const Clock m_Clock;
    const LogFileNamer m_Namer;
    const int m_ExtraErasedLines;

    // Queue lock: the queue.
    mutable JexCriticalSection m_QueueLock;
    std::deque<LogData> m_Queue;

    // File lock: the file, its names and the settings the file work reads.
    mutable JexCriticalSection m_FileLock;
    std::string m_LogFilename;
    std::string m_CurrentFileName;
    LogFileHandle m_File;
    int64_t m_SizeCounter = 0;
    JexDateTime m_LogFileTime;
    JexDateTime m_PeriodStart;
    uint8_t m_LogNameAppendType = atNone;
    std::string m_AppendLinkString = "_";
    std::string m_LogHeader;
    std::vector<std::string> m_HeaderLines;
    WarningSink m_WarningSink;
    bool m_LosingLines = false; // a run of lost lines has been reported
    bool m_TrimFailing = false; // a run of failed shortenings has been reported
};

// The worker of a logger: writes queued lines in batches while LogCache is on, and after every
// 1000 idle passes (300 ms each) deletes out-of-date log files below the base name's folder.
class LogWriterThread : public JexThread {
public:
    static constexpr int kIdleSleepMs = 300;
    static constexpr int kIdlePassesBetweenPurges = 1000;

    explicit LogWriterThread(LogFileWriter& writer);
    ~LogWriterThread() override;

protected:
    void Execute() override;
    // Stops the worker and waits until it has left Execute. A derived class calls it first in
    // its destructor.
    void Finish();
    LogFileWriter& Writer() { return m_Writer; }

private:
    bool Stopping() const { return Terminated() || m_Stopping; }

    LogFileWriter& m_Writer;
    JexEvent m_Wake;
    std::atomic<bool> m_Stopping{false};
};
