#pragma once
// The memo logger: each line given to WriteLog is stamped with the local date and time,
// filtered for repeats, shown in a memo control (through MemoLogView, every 300 ms on the GUI
// thread) and appended to a log file of its own by a worker thread (or at once by the caller
// with LogCache off). It can also copy each line to the external log viewer. Its settings are
// properties with setters and can be saved to and loaded from an INI section (21 keys).
//
// The file side (settings, file queue, file, worker) is a LogFileWriter, shared with the file
// logger; its locks are described there, and its queue lock also guards the memo queue, LogToMemo
// and the repeat filter. The memo logger differs from the file logger where its rules differ:
//  - a colon ends the folder part of the base name, as '\' and '/' do;
//  - a full plain file loses EraseLines lines per pass (the file logger: EraseLines + 1);
//  - stamps of lines are never empty: with neither date nor time a line starts with two blanks;
//  - the repeat summary is "<text> [Repeat n]" with a blank before the bracket;
//  - a text is cut at every LF without trimming the pieces;
//  - settings are loaded through the setters (with their limits), and a flag reads true when its
//    number is not 0.
#include "common/JexDateTime.h"
#include "common/LogFileWriter.h"
#include "common/LogNameAppendType.h"
#include "common/LogRepeatFilter.h"
#include "common/MemoLogView.h"
#include "platform/Component.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JexTimer;
class MemoLogThread;

class TMemoLog : public platform::Component {
public:
    // One entry waiting for the file: the moment its line was given, and the stamped line with
    // its CR LF.
    using LogData = LogFileWriter::LogData;

    // The logger's source of the local date and time.
    using Clock = LogFileWriter::Clock;

    // A file queue longer than this drops new texts.
    static constexpr size_t kMaxQueuedEntries = LogFileWriter::kMaxQueued;
    // FlushLog writes at most this many of the oldest waiting entries.
    static constexpr size_t kMaxFlushedEntries = LogFileWriter::kMaxFlushed;
    // A display tick shows at most the newest this many entries; older ones are never shown.
    static constexpr size_t kMaxShownPerTick = 150;
    static constexpr int kMemoTimerIntervalMs = 300;

    // Takes the design state from its owner. At run time it starts its worker and its memo
    // timer (on the current GUI loop).
    explicit TMemoLog(platform::Component* owner = nullptr);
    // A logger that reads the time from clock. Without its worker (startWriter false), queued
    // entries wait for a caller with LogCache off, FlushLog or destruction.
    TMemoLog(platform::Component* owner, Clock clock, bool startWriter = true);
    ~TMemoLog() override;

    // The memo control; set and cleared on the GUI thread. Without one, display ticks drop
    // what they take.
    void SetView(MemoLogView* view);
    MemoLogView* GetView() const;
    // The component's name: the log name of the viewer copies.
    std::string GetName() const;
    void SetName(const std::string& name);

    // Properties. Bounded ones: LogFileSize below 0 is 0 (no limit); LogFileTimePeriod below 10
    // is 10; EraseLines below 1 is 1; DisplayLines below 500 is 500.
    int GetLogFileSize() const { return m_Settings.logFileSize; }
    void SetLogfileSize(int value);
    int GetLogFileTimePeriod() const { return m_Settings.logFileTimePeriod; }
    void SetLogFileTimePeriod(int value);
    int GetEraseLines() const { return m_Settings.eraseLines; }
    void SetEraseLines(int value);
    int GetOutofDateDays() const { return m_Settings.outofDateDays; }
    void SetOutofDateDays(int value) { m_Settings.outofDateDays = value; }
    bool GetDeleteOutofDateFiles() const { return m_Settings.deleteOutofDateFiles; }
    void SetDeleteOutofDateFiles(bool value) { m_Settings.deleteOutofDateFiles = value; }
    bool GetKeepLogOpen() const { return m_Settings.keepLogOpen; }
    void SetKeepLogOpen(bool value) { m_Settings.keepLogOpen = value; }
    bool GetLogDate() const { return m_Settings.logDate; }
    void SetLogDate(bool value) { m_Settings.logDate = value; }
    bool GetLogTime() const { return m_Settings.logTime; }
    void SetLogTime(bool value) { m_Settings.logTime = value; }
    bool GetLogMSecs() const { return m_Settings.logMSecs; }
    void SetLogMSecs(bool value) { m_Settings.logMSecs = value; }
    bool GetLogToFile() const { return m_Settings.logToFile; }
    void SetLogToFile(bool value) { m_Settings.logToFile = value; }
    bool GetLogCache() const { return m_Settings.logCache; }
    void SetLogCache(bool value) { m_Settings.logCache = value; }
    std::string GetLogFilename() const;
    // Stores the name (".log" added when it has no extension) and forms the current file name;
    // an open file is closed first.
    void SetLogFileName(const std::string& name);
    TLogNameAppendType GetLogNameAppendType() const;
    // Closes the file and forms the file name anew.
    void SetLogNameAppendType(TLogNameAppendType value);
    int GetLogLevel() const { return m_Settings.logLevel; }
    void SetLogLevel(int value) { m_Settings.logLevel = value; }
    JexDateTime GetLogFileTime() const;
    // The period start becomes today at the value's time of day; the file name is formed anew.
    void SetLogFileTime(const JexDateTime& value);
    std::string GetAppendLinkString() const;
    // Stored as given; cleaned at the next file-name build.
    void SetAppendLinkString(const std::string& value);
    bool GetCreateDirByYear() const { return m_Settings.createDirByYear; }
    void SetCreateDirByYear(bool value) { m_Settings.createDirByYear = value; }
    bool GetCreateDirByMonth() const { return m_Settings.createDirByMonth; }
    void SetCreateDirByMonth(bool value) { m_Settings.createDirByMonth = value; }
    bool GetCreateDirByDay() const { return m_Settings.createDirByDay; }
    void SetCreateDirByDay(bool value) { m_Settings.createDirByDay = value; }
    bool GetRepeatLogFilter() const { return m_Settings.repeatLogFilter; }
    void SetRepeatLogFilter(bool value) { m_Settings.repeatLogFilter = value; }
    int GetDisplayLines() const { return m_DisplayLines; }
    void SetDisplayLines(int value);
    bool GetLogToMemo() const { return m_LogToMemo; }
    // Switching it on drops what was still waiting for the memo; the memo timer follows it.
    void SetLogToMemo(bool value);
    bool GetVirodEzodow() const { return m_Settings.virodEzodow; }
    void SetVirodEzodow(bool value) { m_Settings.virodEzodow = value; }
    std::string GetLogHeader() const;
    // The header lines: the text cut at every LF, each piece without trailing blanks.
    void SetLogHeader(const std::string& header);

    std::string GetCurrentFileName() const;
    JexDateTime GetPeriodStart() const;
    std::vector<std::string> GetHeaderLines() const;

    // Writing. The viewer copy (VirodEzodow) is sent whatever the level; the line is queued when
    // 1 <= level <= LogLevel and it goes to the file or the memo.
    void WriteLog(const std::string& text, int level);
    void WriteLog(const std::string& text, JexFileLogLevel level);
    void WriteLog(const std::vector<std::string>& lines, int level);
    void WriteLog(const std::list<std::string>& lines, int level);
    // Stamps, filters and queues one text, cut at every LF; with LogCache off, writes the file
    // queue before it returns.
    void WriteLogToFile(const std::string& text);
    // Writes the oldest waiting entries, at most kMaxFlushedEntries of them.
    void FlushLog();
    // The display tick (GUI thread): shows the newest waiting entries, clearing the memo first
    // when it holds DisplayLines lines or more.
    void MemoTimerHandler(JexTimer* sender);

    // The 21 settings keys of an INI section; loading from a missing file changes nothing.
    void SaveToIni(const std::string& fileName, const std::string& section);
    void LoadFromIni(const std::string& fileName, const std::string& section);

    // The file.
    void OpenLogFile();
    void CloseLogFile();
    // Writes the oldest entry of the file queue.
    void WriteLogAction();
    // The roll-over rule, applied to the entry about to be written.
    void CheckFileNameChange(const LogData& entry);
    // Trims the current file from the top until an entry of incoming bytes fits below the limit.
    void DecreaseFileSize(int incoming);

private:
    friend class MemoLogThread;

    // "  " in place of an empty stamp.
    std::string Stamp(const JexDateTime& time) const;
    // Queues one entry for the file and, when LogToMemo, for the memo; the queue lock is held.
    void QueueLocked(const JexDateTime& time, std::string text);

    // Declared before the writer, which keeps a reference to them.
    LogFileWriter::Settings m_Settings;
    LogFileWriter m_Writer;

    mutable std::mutex m_NameLock;
    std::string m_Name;
    std::atomic<MemoLogView*> m_View{nullptr};

    // Guarded by the writer's queue lock.
    std::deque<std::string> m_MemoQueue;
    LogRepeatFilter m_Repeats{" [Repeat "};
    // Changed under the queue lock, so that no entry slips into the memo queue it empties.
    std::atomic<bool> m_LogToMemo{true};

    std::atomic<int> m_DisplayLines{1000};
    std::string m_ExecutablePath;

    // The memo timer, owned; the plain pointer never changes after construction, so a display
    // tick running while the owner destroys the timer reads no half-changed member.
    std::unique_ptr<JexTimer> m_MemoTimerOwner;
    JexTimer* m_MemoTimer = nullptr;
    std::unique_ptr<MemoLogThread> m_Worker;
};

// The worker of a memo logger: writes queued entries in batches while LogCache is on, and
// after every 1000 idle passes (300 ms each) purges out-of-date log files.
class MemoLogThread : public LogWriterThread {
public:
    explicit MemoLogThread(TMemoLog* owner);
    ~MemoLogThread() override;

    // Deletes the owner's out-of-date files under the folder (the folder part of LogFilename,
    // empty for the working folder), when DeleteOutofDateFiles is on and OutofDateDays is
    // above 0.
    void PurgeFolder(const std::string& path);
};
