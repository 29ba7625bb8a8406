/*
 * Front end of a file log. Settings, level filtering, stamping and queueing happen here; the file
 * work itself is done by the writer in m_Writer, which is built with m_Settings and which a
 * FileLogThread runs over. A WriteLog call copies the text to the debug viewer when virodEzodow is
 * set. Then, for a level between 1 and logLevel, it stamps the text and queues one entry per line
 * under the writer's queue lock. After releasing the lock, it passes the queue length to
 * WriteIfUncached. Some setters and LoadSettings take the writer's file lock while storing.
 */
#include "common/JexFileLog.h"

#include "common/DebugCenterRecord.h"
#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"

#include <mutex>

namespace {

using Guard = std::lock_guard<JexCriticalSection>;

// Any value above 0 counts as set: "1" and "5" give true, while "0", "-1" and any text AtoL reads
// as 0 give false.
bool ReadSettingFlag(const std::string& text) { return AtoL(text) > 0; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

JexFileLog::JexFileLog() : JexFileLog(Clock()) {}

JexFileLog::JexFileLog(Clock clock, bool startWriter)
    : m_Writer(m_Settings, std::move(clock), LogFileWriter::Rules{"\\/", 1}) {
    // The program path is the sender name on every viewer message, from WriteLog and from the
    // warning sink alike.
    m_ExecutablePath = GetAppFileName();
    // Lost lines and a file that cannot be shortened go to the log viewer, whatever VirodEzodow
    // says: the file itself is what fails.
    m_Writer.SetWarningSink([this](const std::string& text) {
        JexDebugCenter::SendText(m_ExecutablePath, ViewerLogName(false), jflLevel1, text);
    });
    // The thread object is made in every case but started only with startWriter; the destructor
    // resets it first either way.
    m_Thread = std::make_unique<FileLogThread>(this);
    if (startWriter) m_Thread->Start();
}

JexFileLog::~JexFileLog() {
    try {
        // Stops and joins the writer before anything it uses goes.
        m_Thread.reset();
        // With the thread gone, FlushLog hands what is still queued to the file before closing it.
        // Exceptions are swallowed, so destruction never throws.
        FlushLog();
        CloseLogFile();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void JexFileLog::SetLogFileSize(int value) { m_Writer.SetLogFileSize(value); }
void JexFileLog::SetEraseLines(int value) { m_Writer.SetEraseLines(value); }

// A negative count becomes 0. It is stored under the same file lock LoadSettings holds.
void JexFileLog::SetOutofDateDays(int value) {
    Guard guard(m_Writer.FileLock());
    m_Settings.outofDateDays = value < 0 ? 0 : value;
}

void JexFileLog::SetDeleteOutofDateFiles(bool value) {
    Guard guard(m_Writer.FileLock());
    m_Settings.deleteOutofDateFiles = value;
}

void JexFileLog::SetLogLevel(int value) {
    Guard guard(m_Writer.FileLock());
    // Anything below 1 becomes 1, so lines of level 1 always pass the file test in WriteLog.
    m_Settings.logLevel = value > 0 ? value : 1;
}

void JexFileLog::SetLogNameAppendType(TLogNameAppendType value) {
    m_Writer.SetLogNameAppendType(value);
}

void JexFileLog::SetLogFileTimePeriod(int value) {
    // Values under 10 become 10 (5 and 9 both give 10), and larger ones stay. This one, like the
    // plain flags below, is stored without the file lock.
    m_Settings.logFileTimePeriod = value > 9 ? value : 10;
}

void JexFileLog::SetLogFileTime(const JexDateTime& value) { m_Writer.SetLogFileTime(value); }
void JexFileLog::SetLogHeader(const std::string& header) { m_Writer.SetLogHeader(header); }
void JexFileLog::SetKeepLogOpen(bool value) { m_Settings.keepLogOpen = value; }
bool JexFileLog::GetKeepLogOpen() const { return m_Settings.keepLogOpen; }
void JexFileLog::SetLogDate(bool value) { m_Settings.logDate = value; }
void JexFileLog::SetLogTime(bool value) { m_Settings.logTime = value; }
void JexFileLog::SetLogMSecs(bool value) { m_Settings.logMSecs = value; }
void JexFileLog::SetLogToFile(bool value) { m_Settings.logToFile = value; }
void JexFileLog::SetLogCache(bool value) { m_Settings.logCache = value; }
void JexFileLog::SetCreateDirByYear(bool value) { m_Settings.createDirByYear = value; }
void JexFileLog::SetCreateDirByMonth(bool value) { m_Settings.createDirByMonth = value; }
void JexFileLog::SetCreateDirByDay(bool value) { m_Settings.createDirByDay = value; }
void JexFileLog::SetRepeatLogFilter(bool value) { m_Settings.repeatLogFilter = value; }
void JexFileLog::SetVirodEzodow(bool value) { m_Settings.virodEzodow = value; }

void JexFileLog::SetAppendLinkString(const std::string& value) {
    m_Writer.SetAppendLinkString(value);
}

std::string JexFileLog::GetLogFilename() const { return m_Writer.GetLogFilename(); }
std::string JexFileLog::GetCurrentFileName() const { return m_Writer.GetCurrentFileName(); }
JexDateTime JexFileLog::GetPeriodStart() const { return m_Writer.GetPeriodStart(); }
std::vector<std::string> JexFileLog::GetHeaderLines() const { return m_Writer.GetHeaderLines(); }

// ---------------------------------------------------------------------------------------------
// Settings file

void JexFileLog::SaveSettings(const std::string& iniPath, const std::string& section) {
    const JexIniFile ini(iniPath);
    // Every key and text from the writer's SettingTexts is written into the given section.
    for (const auto& [key, value] : m_Writer.SettingTexts()) ini.WriteString(section, key, value);
}

void JexFileLog::LoadSettings(const std::string& iniPath, const std::string& section) {
    // A missing file leaves every setting as it is, instead of applying the defaults below.
    if (!FileExists(iniPath)) return;
    const JexIniFile ini(iniPath);
    auto read = [&](const char* key, const std::string& defaultValue) {
        return ini.ReadString(section, key, defaultValue);
    };
    const int32_t appendType = AtoL(read("LogNameAppendType", "0"));
    const int32_t fileSize = AtoL(read("LogFileSize", "0"));
    // A missing LogFileTime falls back to the writer's current time as text, read back through the
    // string constructor.
    const JexDateTime fileTime(read("LogFileTime", m_Writer.Now().GetDateTimeText()));
    const int32_t period = AtoL(read("LogFileTimePeriod", "60"));
    const bool logDate = ReadSettingFlag(read("LogDate", "1"));
    const bool logTime = ReadSettingFlag(read("LogTime", "1"));
    const bool logMSecs = ReadSettingFlag(read("LogMSecs", "1"));
    const bool logToFile = ReadSettingFlag(read("LogToFile", "1"));
    const int32_t logLevel = AtoL(read("LogLevel", "3"));
    const bool logCache = ReadSettingFlag(read("LogCache", "1"));
    const int32_t outofDateDays = AtoL(read("OutofDateDays", "7"));
    const bool deleteOld = ReadSettingFlag(read("DeleteOutofDateFiles", "0"));
    const std::string linkString = read("AppendLinkString", "_");
    const bool byYear = ReadSettingFlag(read("CreateDirByYear", "0"));
    const bool byMonth = ReadSettingFlag(read("CreateDirByMonth", "0"));
    const bool byDay = ReadSettingFlag(read("CreateDirByDay", "0"));
    const bool repeatFilter = ReadSettingFlag(read("RepeatLogFilter", "0"));
    const std::string logFilename = read("LogFilename", "");
    const bool viewer = ReadSettingFlag(read("VirodEzodow", "0"));

    // Stored as read, as one step for the file work.
    Guard guard(m_Writer.FileLock());
    // The append type keeps only its low 8 bits: 257 is stored as 1.
    m_Writer.RestoreNamingLocked(static_cast<uint8_t>(appendType), fileTime, linkString,
                                 logFilename);
    // A negative limit would make every line "full"; it means no limit, as the setter has it.
    m_Writer.SetLogFileSize(fileSize);
    m_Settings.logFileTimePeriod = period;
    m_Settings.logDate = logDate;
    m_Settings.logTime = logTime;
    m_Settings.logMSecs = logMSecs;
    m_Settings.logToFile = logToFile;
    // Kept as a signed byte with no lower bound of 1, unlike SetLogLevel: 3 stays 3, 300 becomes
    // 44 and 200 becomes -56. With -56, no level passes the file test.
    m_Settings.logLevel = static_cast<int8_t>(static_cast<uint8_t>(logLevel));
    m_Settings.logCache = logCache;
    m_Settings.outofDateDays = outofDateDays;
    m_Settings.deleteOutofDateFiles = deleteOld;
    m_Settings.createDirByYear = byYear;
    m_Settings.createDirByMonth = byMonth;
    m_Settings.createDirByDay = byDay;
    m_Settings.repeatLogFilter = repeatFilter;
    m_Settings.virodEzodow = viewer;
}

// ---------------------------------------------------------------------------------------------
// The file

void JexFileLog::BuildFileName(std::string name) { m_Writer.SetLogFilename(name); }
void JexFileLog::OpenLogFile() { m_Writer.OpenLogFile(); }
void JexFileLog::CloseLogFile() { m_Writer.CloseLogFile(); }
void JexFileLog::CheckFileNameChange(const LogData& line) { m_Writer.CheckFileNameChange(line); }
void JexFileLog::DecreaseFileSize(int incoming) { m_Writer.DecreaseFileSize(incoming); }

// ---------------------------------------------------------------------------------------------
// Writing

std::string JexFileLog::ViewerLogName(bool wholeName) const {
    const std::string name = GetLogFilename();
    // With wholeName false, the folders and the part from the last '.' are dropped, so
    // "logs/app.log" becomes "app"; with true, the whole file name goes as is.
    return wholeName ? name : ChangeFileExt(ExtractFileName(name), "");
}

void JexFileLog::WriteLog(const std::string& text, int level) {
    // The viewer gets the text whatever its level; only the file is subject to the level test.
    if (m_Settings.virodEzodow)
        JexDebugCenter::SendText(m_ExecutablePath, ViewerLogName(false), static_cast<uint8_t>(level),
                                 text);
    // Levels 0 and below never reach the file; with logLevel 3, levels 1 to 3 are written.
    if (level > 0 && level <= m_Settings.logLevel) WriteLogToFile(text);
}

void JexFileLog::WriteLog(const std::string& text, JexFileLogLevel level) {
    // The enum is read as a signed byte. Unlike the int overload, the viewer is told the whole log
    // file name.
    const int value = static_cast<int8_t>(level);
    if (m_Settings.virodEzodow)
        JexDebugCenter::SendText(m_ExecutablePath, ViewerLogName(true), static_cast<uint8_t>(value),
                                 text);
    if (value > 0 && value <= m_Settings.logLevel) WriteLogToFile(text);
}

void JexFileLog::WriteLog(const std::vector<std::string>& lines, int level) {
    if (m_Settings.virodEzodow) {
        // The short name is worked out once, and each line goes as its own viewer message.
        const std::string logName = ViewerLogName(false);
        for (const std::string& line : lines)
            JexDebugCenter::SendText(m_ExecutablePath, logName, static_cast<uint8_t>(level), line);
    }
    if (level > 0 && level <= m_Settings.logLevel) WriteLogToFile(lines);
}

void JexFileLog::QueueTextLocked(const JexDateTime& now, const std::string& stamp,
                                 const std::string& text) {
    // Text without LF is queued as one entry, untrimmed; callers hold the queue lock.
    if (text.find('\n') == std::string::npos) {
        m_Writer.PushLocked({now, stamp + text + "\r\n"});
        return;
    }
    std::vector<std::string> pieces;
    // Each LF-separated piece gets its own entry with the same stamp. TrimRight drops the CR of a
    // CR LF end, so a, CR, LF, b queues two lines, "a" and "b".
    SplitToVector(text, "\n", pieces, false);
    for (const std::string& piece : pieces)
        m_Writer.PushLocked({now, stamp + TrimRight(piece) + "\r\n"});
}

void JexFileLog::WriteLogToFile(const std::string& text) {
    // Time and stamp are taken before locking, so the lock covers only the queue work.
    const JexDateTime now = m_Writer.Now();
    const std::string stamp = m_Writer.Stamp(now);
    size_t waiting = 0;
    {
        Guard guard(m_Writer.QueueLock());
        if (m_Settings.repeatLogFilter) {
            std::string summary;
            // Repeats decides whether the text is dropped as a repeat; a summary it returns is
            // queued ahead of the text. That summary goes in even when the full-queue test below
            // then drops the text.
            if (m_Repeats.Repeats(text, summary)) return;
            if (!summary.empty()) m_Writer.PushLocked({now, stamp + summary + "\r\n"});
        }
        if (m_Writer.QueueFullLocked()) return;
        QueueTextLocked(now, stamp, text);
        waiting = m_Writer.QueueLengthLocked();
    }
    // Called after the queue lock is released, with the length seen under it.
    m_Writer.WriteIfUncached(waiting);
}

void JexFileLog::WriteLogToFile(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    const JexDateTime now = m_Writer.Now();
    const std::string stamp = m_Writer.Stamp(now);
    size_t waiting = 0;
    {
        Guard guard(m_Writer.QueueLock());
        // The full-queue test is made once for the batch: the whole list is either dropped or
        // queued entirely, with one shared stamp and no repeat filter.
        if (m_Writer.QueueFullLocked()) return;
        for (const std::string& line : lines) QueueTextLocked(now, stamp, line);
        waiting = m_Writer.QueueLengthLocked();
    }
    m_Writer.WriteIfUncached(waiting);
}

void JexFileLog::WriteLogAction() { m_Writer.WriteLogAction(); }
void JexFileLog::FlushLog() { m_Writer.FlushLog(); }

// ---------------------------------------------------------------------------------------------
// Writer thread

FileLogThread::FileLogThread(JexFileLog* owner) : LogWriterThread(owner->m_Writer) {}

// Finish runs in this destructor, before the LogWriterThread base is destroyed.
FileLogThread::~FileLogThread() { Finish(); }

void FileLogThread::PurgeOutofDateFiles(const std::string& folder) {
    // Removing old files is left wholly to the writer.
    Writer().PurgeOutofDateFiles(folder);
}
