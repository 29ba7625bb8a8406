/*
 * Implements the file side the loggers share. Lines queued under the queue lock are taken one at a
 * time by WriteOneLine, which holds the file lock while it applies the roll-over decision, opens
 * the current file (a file this open creates gets the header first), writes the line and adds its
 * length to the size counter. BuildFileNameLocked forms the current file name from the base name,
 * naming kind, link text, date-folder flags and period start. It runs again on naming changes, on
 * a roll-over and when the current file has vanished. Trimming and purging run under the same file
 * lock, and write and trim failures are reported once per run through the warning sink.
 */
#include "common/LogFileWriter.h"

#include "common/FileUtils.h"
#include "common/LogFilePurger.h"
#include "common/LogFileTrimmer.h"
#include "common/LogLineStamp.h"
#include "common/LogRollOver.h"
#include "common/StringUtils.h"
#include "platform/SystemErrorText.h"

#include <algorithm>
#include <climits>
#include <mutex>

namespace {

using Guard = std::lock_guard<JexCriticalSection>;

// Booleans are saved in the settings texts as "1" or "0".
const char* FlagText(bool value) { return value ? "1" : "0"; }

} // namespace

// Without a clock the writer falls back on ::Now.
LogFileWriter::LogFileWriter(Settings& settings, Clock clock, Rules rules)
    : m_Settings(settings),
      m_Clock(clock ? std::move(clock) : Clock(&::Now)),
      m_Namer(std::move(rules.separators)),
      m_ExtraErasedLines(rules.extraErasedLines) {
    // One reading serves both, so LogFileTime and the period start are equal at construction.
    const JexDateTime now = m_Clock();
    m_LogFileTime = now;
    m_PeriodStart = now;
}

std::string LogFileWriter::Stamp(const JexDateTime& time) const {
    return LogLineStamp(time, m_Settings.logDate, m_Settings.logTime, m_Settings.logMSecs);
}

// ---------------------------------------------------------------------------------------------
// Settings kept under the file lock

void LogFileWriter::SetLogFileSize(int value) {
    Guard guard(m_FileLock);
    // 0 means no limit: TrimFile then returns without shortening and WriteOneLine stops adding to
    // the size counter.
    m_Settings.logFileSize = value < 0 ? 0 : value;
}

void LogFileWriter::SetEraseLines(int value) {
    Guard guard(m_FileLock);
    // At least 1, so a trim pass always removes a line; Rules' extra lines are added on top at
    // trim time.
    m_Settings.eraseLines = value < 1 ? 1 : value;
}

std::string LogFileWriter::GetLogFilename() const {
    Guard guard(m_FileLock);
    return m_LogFilename;
}

void LogFileWriter::SetLogFilename(const std::string& name) {
    Guard guard(m_FileLock);
    BuildFileNameLocked(name);
}

TLogNameAppendType LogFileWriter::GetLogNameAppendType() const {
    Guard guard(m_FileLock);
    return static_cast<TLogNameAppendType>(m_LogNameAppendType);
}

void LogFileWriter::SetLogNameAppendType(TLogNameAppendType value) {
    Guard guard(m_FileLock);
    m_LogNameAppendType = value;
    m_File.Close();
    BuildFileNameLocked(m_LogFilename);
}

JexDateTime LogFileWriter::GetLogFileTime() const {
    Guard guard(m_FileLock);
    return m_LogFileTime;
}

void LogFileWriter::SetLogFileTime(const JexDateTime& value) {
    Guard guard(m_FileLock);
    ApplyLogFileTimeLocked(value);
    BuildFileNameLocked(m_LogFilename);
}

void LogFileWriter::ApplyLogFileTimeLocked(const JexDateTime& value) {
    // Takes the date from the clock and only the time of day from value: with value at
    // 06:30:00.000 and the clock at 14:05 today, the period start becomes 06:30 today, which can
    // lie before now.
    JexDateTime start = m_Clock();
    start.SetHour(value.GetHour());
    start.SetMinute(value.GetMinute());
    start.SetSecond(value.GetSecond());
    start.SetMilliseconds(value.GetMilliseconds());
    m_PeriodStart = start;
    m_LogFileTime = value;
}

std::string LogFileWriter::GetAppendLinkString() const {
    Guard guard(m_FileLock);
    return m_AppendLinkString;
}

void LogFileWriter::SetAppendLinkString(const std::string& value) {
    Guard guard(m_FileLock);
    m_AppendLinkString = value;
}

std::string LogFileWriter::GetLogHeader() const {
    Guard guard(m_FileLock);
    return m_LogHeader;
}

void LogFileWriter::SetLogHeader(const std::string& header) {
    // The split and trim are done before the lock is taken, so the lock covers only the two stores
    // and the text and its lines always change together.
    std::vector<std::string> lines;
    if (header.find('\n') == std::string::npos) {
        lines.push_back(TrimRight(header));
    } else {
        SplitToVector(header, "\n", lines, false);
        for (std::string& line : lines) line = TrimRight(line);
    }
    Guard guard(m_FileLock);
    m_LogHeader = header;
    m_HeaderLines = std::move(lines);
}

std::vector<std::string> LogFileWriter::GetHeaderLines() const {
    Guard guard(m_FileLock);
    return m_HeaderLines;
}

std::string LogFileWriter::GetCurrentFileName() const {
    Guard guard(m_FileLock);
    return m_CurrentFileName;
}

JexDateTime LogFileWriter::GetPeriodStart() const {
    Guard guard(m_FileLock);
    return m_PeriodStart;
}

void LogFileWriter::RestoreNamingLocked(uint8_t appendType, const JexDateTime& logFileTime,
                                        const std::string& linkString,
                                        const std::string& logFilename) {
    m_LogNameAppendType = appendType;
    ApplyLogFileTimeLocked(logFileTime);
    m_AppendLinkString = linkString;
    m_LogFilename = logFilename;
}

std::vector<std::pair<std::string, std::string>> LogFileWriter::SettingTexts() const {
    std::string logFilename, linkString;
    JexDateTime logFileTime;
    int appendType = 0;
    {
        // The lock-guarded values are copied first and the atomic settings are read afterwards
        // without it, so the lock is not held while the texts are built.
        Guard guard(m_FileLock);
        logFilename = m_LogFilename;
        linkString = m_AppendLinkString;
        logFileTime = m_LogFileTime;
        appendType = m_LogNameAppendType;
    }
    const Settings& s = m_Settings;
    return {
        {"LogFilename", logFilename},
        {"LogNameAppendType", IntToStr(appendType)},
        {"LogFileSize", IntToStr(s.logFileSize)},
        {"LogFileTime", logFileTime.GetDateTimeText()},
        {"LogFileTimePeriod", IntToStr(s.logFileTimePeriod)},
        {"LogDate", FlagText(s.logDate)},
        {"LogTime", FlagText(s.logTime)},
        {"LogMSecs", FlagText(s.logMSecs)},
        {"LogToFile", FlagText(s.logToFile)},
        {"LogLevel", IntToStr(s.logLevel)},
        {"LogCache", FlagText(s.logCache)},
        {"OutofDateDays", IntToStr(s.outofDateDays)},
        {"DeleteOutofDateFiles", FlagText(s.deleteOutofDateFiles)},
        {"AppendLinkString", linkString},
        {"CreateDirByYear", FlagText(s.createDirByYear)},
        {"CreateDirByMonth", FlagText(s.createDirByMonth)},
        {"CreateDirByDay", FlagText(s.createDirByDay)},
        {"RepeatLogFilter", FlagText(s.repeatLogFilter)},
        {"VirodEzodow", FlagText(s.virodEzodow)},
    };
}

void LogFileWriter::SetWarningSink(WarningSink sink) {
    Guard guard(m_FileLock);
    m_WarningSink = std::move(sink);
}

// An exception from the sink is swallowed so that a failing report cannot stop the writing it
// reports on.
void LogFileWriter::Warn(const std::string& text) {
    try {
        if (m_WarningSink) m_WarningSink(text);
    } catch (...) {
    }
}

// Two failed writes and then a good one: the first failure warns and sets m_LosingLines, the
// second is silent, and the success clears the flag so that a later failure warns again.
void LogFileWriter::NoteWritten(bool written) {
    if (written) {
        m_LosingLines = false;
        return;
    }
    if (m_LosingLines) return;
    m_LosingLines = true;
    Warn("Warning! Log file '" + m_CurrentFileName + "' cannot be written (" +
         platform::SystemErrorText(m_File.LastError()) + "); its lines are lost until it can be.");
}

// ---------------------------------------------------------------------------------------------
// The queue

size_t LogFileWriter::QueueLength() const {
    Guard guard(m_QueueLock);
    return m_Queue.size();
}

void LogFileWriter::WriteIfUncached(size_t waiting) {
    // With LogCache on the worker thread writes the lines instead.
    if (!m_Settings.logCache) WriteQueued(waiting, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The file

void LogFileWriter::BuildFileNameLocked(const std::string& name) {
    const JexDateTime now = m_Clock();
    // Closed first, since the name the file was opened under may change here.
    m_File.Close();
    const LogFileNamer::Parts parts = m_Namer.Split(name);
    m_LogFilename = parts.name;
    m_CurrentFileName = parts.name;
    // The link text is cleaned here rather than in its setter, so a stored raw text takes effect
    // at the next build.
    m_AppendLinkString = LogFileNamer::CleanLinkString(m_AppendLinkString);
    // A naming kind beyond atByDay is treated as atNone from now on.
    if (m_LogNameAppendType > atByDay) m_LogNameAppendType = atNone;

    LogFileNamer::Settings settings;
    settings.appendType = static_cast<TLogNameAppendType>(m_LogNameAppendType);
    settings.linkString = m_AppendLinkString;
    settings.dirByYear = m_Settings.createDirByYear;
    settings.dirByMonth = m_Settings.createDirByMonth;
    settings.dirByDay = m_Settings.createDirByDay;
    settings.sizeLimit = m_Settings.logFileSize;
    m_CurrentFileName = m_Namer.FileName(parts, settings, now, m_PeriodStart);
}

void LogFileWriter::OpenLogFile() {
    try {
        Guard guard(m_FileLock);
        OpenLogFileLocked();
    } catch (...) {
    }
}

void LogFileWriter::OpenLogFileLocked() {
    if (m_File.IsOpen()) {
        // A file deleted or renamed under a kept handle is made again under its name.
        if (m_File.IsNamedBy(m_CurrentFileName)) return;
        m_File.Close();
    }
    // When the current file is gone, the name is formed anew (a new period or date folder may now
    // apply) and the byte count starts again from 0.
    if (!FileExists(m_CurrentFileName)) {
        BuildFileNameLocked(m_LogFilename);
        m_SizeCounter = 0;
    }
    bool created = false;
    int64_t size = 0;
    // A failed open leaves the file closed: the next line tries again.
    if (!m_File.Open(m_CurrentFileName, created, size)) return;
    // The counter follows the size Open reports, so bytes the file already holds are counted
    // against the limit.
    m_SizeCounter = size;
    // The header goes only into a file this open has made.
    if (!created || m_HeaderLines.empty() || !m_Settings.logToFile) return;
    // Every header line carries the same stamp and ends in CR LF, and the whole header goes out in
    // one write.
    const std::string stamp = Stamp(m_Clock());
    std::string header;
    for (const std::string& line : m_HeaderLines) header += stamp + line + "\r\n";
    NoteWritten(m_File.Write(header));
}

void LogFileWriter::CloseLogFile() {
    try {
        Guard guard(m_FileLock);
        m_File.Close();
    } catch (...) {
    }
}

void LogFileWriter::CheckFileNameChange(const LogData& line) {
    Guard guard(m_FileLock);
    LogRollOver::Input input;
    input.appendType = static_cast<TLogNameAppendType>(m_LogNameAppendType);
    input.sizeLimit = m_Settings.logFileSize;
    input.lineLength = static_cast<int64_t>(line.text.size());
    input.sizeCounter = m_SizeCounter;
    input.periodMinutes = m_Settings.logFileTimePeriod;
    // Decide is given the line's queued time, not the clock, so a line queued before a period
    // boundary is judged by when it was queued.
    switch (LogRollOver::Decide(input, line.time, m_PeriodStart)) {
    case LogRollOver::Action::Keep:
        break;
    case LogRollOver::Action::Trim:
        m_File.Close();
        // Clamped to INT_MAX to fit DecreaseFileSize's int parameter.
        DecreaseFileSize(static_cast<int>(std::min<size_t>(line.text.size(), INT_MAX)));
        break;
    case LogRollOver::Action::Roll:
        // Only the name changes here; the open in WriteOneLine then uses it.
        BuildFileNameLocked(m_LogFilename);
        break;
    }
}

void LogFileWriter::DecreaseFileSize(int incoming) {
    try {
        Guard guard(m_FileLock);
        // The file is replaced when trimmed; an open handle would go on writing to the old one.
        m_File.Close();
        int error = 0;
        // A pass removes EraseLines plus Rules' extra lines, summed in 64 bits; Trim also replaces
        // m_SizeCounter with the count it reaches.
        const LogFileTrimmer::Result result =
            LogFileTrimmer::Trim(m_CurrentFileName, m_Settings.logFileSize, incoming,
                                 static_cast<int64_t>(m_Settings.eraseLines) + m_ExtraErasedLines, m_SizeCounter,
                                 &error);
        // Missing counts as success: there is nothing to shorten, and the run of failures ends.
        if (result != LogFileTrimmer::Result::Failed) {
            m_TrimFailing = false;
        } else if (!m_TrimFailing) {
            m_TrimFailing = true;
            Warn("Warning! Log file '" + m_CurrentFileName + "' cannot be shortened (" +
                 platform::SystemErrorText(error) + "); it grows past its size limit until it can be.");
        }
    } catch (...) {
        // The trim throws nothing: its failures, exceptions included, reach the warning above.
    }
}

bool LogFileWriter::WriteOneLine(bool keepOpen) {
    // The file lock is taken before the queue lock, the permitted order, and the queue lock is
    // released as soon as the line is taken, so loggers can queue while it is written.
    Guard guard(m_FileLock);
    LogData line;
    {
        Guard queueGuard(m_QueueLock);
        if (m_Queue.empty()) return false;
        line = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    // The roll-over rules run for every line, also when lines are not written.
    CheckFileNameChange(line);
    // With LogToFile off the line is taken from the queue and passed through the roll-over rule
    // but neither written nor counted.
    if (!m_Settings.logToFile) return true;
    try {
        OpenLogFileLocked();
        if (m_Settings.logToFile) NoteWritten(m_File.Write(line.text));
        if (!keepOpen) m_File.Close();
    } catch (...) {
    }
    // Counted whether or not the write succeeded; a later open of a closed file resets the counter
    // from the file's size.
    if (m_Settings.logFileSize != 0) m_SizeCounter += static_cast<int64_t>(line.text.size());
    return true;
}

void LogFileWriter::WriteLogAction() { WriteOneLine(m_Settings.keepLogOpen); }

void LogFileWriter::WriteQueued(size_t count, const std::function<bool()>& stop) {
    // The file stays open for the whole batch; the caller's KeepLogOpen is left alone.
    try {
        for (size_t i = 0; i < count; ++i) {
            // stop is asked before each line, so a stopping worker leaves the remaining lines
            // queued.
            if (stop && stop()) break;
            if (!WriteOneLine(true)) break;
        }
    } catch (...) {
    }
    // The batch kept the file open; it is closed only now, and only when KeepLogOpen is off.
    if (!m_Settings.keepLogOpen) CloseLogFile();
}

void LogFileWriter::FlushLog() {
    try {
        const size_t waiting = QueueLength();
        if (waiting < 1) return;
        // Only the lines waiting at the start are written, capped: with 10000 waiting, 7999 are
        // written and 2001, plus any queued since, remain.
        WriteQueued(std::min(waiting, kMaxFlushed), nullptr);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Old files

std::string LogFileWriter::LogFolder() const {
    Guard guard(m_FileLock);
    return m_Namer.Split(m_LogFilename).folder;
}

void LogFileWriter::PurgeOutofDateFiles(const std::string& folder) {
    try {
        // Checked before the lock is taken, so a disabled purge never waits on a line being
        // written.
        if (!m_Settings.deleteOutofDateFiles || m_Settings.outofDateDays <= 0) return;
        // The file lock is held throughout, so no line opens a file the purge is about to delete.
        Guard guard(m_FileLock);
        LogFilePurger::Settings settings;
        settings.folder = folder;
        settings.name = m_Namer.Split(m_LogFilename);
        settings.linkString = LogFileNamer::CleanLinkString(m_AppendLinkString);
        settings.dirByYear = m_Settings.createDirByYear;
        settings.dirByMonth = m_Settings.createDirByMonth;
        settings.dirByDay = m_Settings.createDirByDay;
        settings.outofDateDays = m_Settings.outofDateDays;
        // The identity of the open file, when there is one, keeps the purge from deleting the file
        // in use.
        settings.inUse = m_File.OpenIdentity();
        LogFilePurger::Purge(settings, m_Clock());
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Worker

LogWriterThread::LogWriterThread(LogFileWriter& writer) : m_Writer(writer) {}

LogWriterThread::~LogWriterThread() { Finish(); }

void LogWriterThread::Finish() {
    // The flag is set and the event signalled so that a worker sleeping in Wait wakes at once
    // instead of after up to 300 ms; Shutdown then waits for Execute to end.
    m_Stopping = true;
    m_Wake.Set();
    Shutdown();
}

void LogWriterThread::Execute() {
    int idlePasses = 0;
    while (!Stopping()) {
        try {
            const size_t waiting = m_Writer.QueueLength();
            if (waiting == 0) {
                // Idle passes are counted and not reset when lines wait, so a purge follows every
                // 1000th empty check, about 300 s of idling at 300 ms each.
                if (++idlePasses >= kIdlePassesBetweenPurges) {
                    idlePasses = 0;
                    m_Writer.PurgeOutofDateFiles(m_Writer.LogFolder());
                }
                m_Wake.Wait(kIdleSleepMs);
            } else if (m_Writer.GetSettings().logCache) {
                // The batch is the count just seen, cut short once the worker is stopping.
                m_Writer.WriteQueued(waiting, [this] { return Stopping(); });
            } else {
                // The callers write for themselves.
                m_Wake.Wait(1);
            }
        } catch (...) {
            // After an exception the loop waits briefly before trying again, rather than retrying
            // at once.
            m_Wake.Wait(1);
        }
    }
}
