#include "common/JexFileLog.h"

#include "common/DebugCenterRecord.h"
#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/LogFileTrimmer.h"
#include "common/LogLineStamp.h"
#include "common/LogRollOver.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <mutex>

namespace {

using FileGuard = std::lock_guard<JexCriticalSection>;

bool ReadSettingFlag(const std::string& text) { return AtoL(text) > 0; }

const char* FlagText(bool value) { return value ? "1" : "0"; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

JexFileLog::JexFileLog() : m_Clock(&Now) { Initialise(true); }

JexFileLog::JexFileLog(Clock clock, bool startWriter)
    : m_Clock(clock ? std::move(clock) : Clock(&Now)) {
    Initialise(startWriter);
}

void JexFileLog::Initialise(bool startWriter) {
    const JexDateTime now = m_Clock();
    m_LogFileTime = now;
    m_PeriodStart = now;
    m_ExecutablePath = GetAppFileName();
    m_Writer = std::make_unique<FileLogThread>(this);
    if (startWriter) m_Writer->Start();
}

JexFileLog::~JexFileLog() {
    try {
        // Stops and joins the writer before anything it uses goes.
        m_Writer.reset();
        FlushLog();
        CloseLogFile();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void JexFileLog::SetLogFileSize(int value) {
    FileGuard guard(m_FileLock);
    m_LogFileSize = value > 0 ? value : 0;
}

void JexFileLog::SetEraseLines(int value) {
    FileGuard guard(m_FileLock);
    m_EraseLines = value > 0 ? value : 1;
}

void JexFileLog::SetOutofDateDays(int value) {
    FileGuard guard(m_FileLock);
    m_OutofDateDays = value < 0 ? 0 : value;
}

void JexFileLog::SetDeleteOutofDateFiles(bool value) {
    FileGuard guard(m_FileLock);
    m_DeleteOutofDateFiles = value;
}

void JexFileLog::SetLogLevel(int value) {
    FileGuard guard(m_FileLock);
    m_LogLevel = value > 0 ? value : 1;
}

void JexFileLog::SetLogNameAppendType(TLogNameAppendType value) {
    FileGuard guard(m_FileLock);
    m_LogNameAppendType = value;
    m_File.Close();
    BuildFileNameLocked(m_LogFilename);
}

void JexFileLog::SetLogFileTimePeriod(int value) { m_LogFileTimePeriod = value > 9 ? value : 10; }

void JexFileLog::SetLogFileTime(const JexDateTime& value) {
    FileGuard guard(m_FileLock);
    ApplyLogFileTimeLocked(value);
    BuildFileNameLocked(m_LogFilename);
}

void JexFileLog::ApplyLogFileTimeLocked(const JexDateTime& value) {
    JexDateTime start = m_Clock();
    start.SetHour(value.GetHour());
    start.SetMinute(value.GetMinute());
    start.SetSecond(value.GetSecond());
    start.SetMilliseconds(value.GetMilliseconds());
    m_PeriodStart = start;
    m_LogFileTime = value;
}

void JexFileLog::SetLogHeader(const std::string& header) {
    std::vector<std::string> lines;
    if (header.find('\n') == std::string::npos) {
        lines.push_back(TrimRight(header));
    } else {
        SplitToVector(header, "\n", lines, false);
        for (std::string& line : lines) line = TrimRight(line);
    }
    FileGuard guard(m_FileLock);
    m_LogHeader = header;
    m_HeaderLines = std::move(lines);
}

void JexFileLog::SetKeepLogOpen(bool value) { m_KeepLogOpen = value; }
bool JexFileLog::GetKeepLogOpen() const { return m_KeepLogOpen; }
void JexFileLog::SetLogDate(bool value) { m_LogDate = value; }
void JexFileLog::SetLogTime(bool value) { m_LogTime = value; }
void JexFileLog::SetLogMSecs(bool value) { m_LogMSecs = value; }
void JexFileLog::SetLogToFile(bool value) { m_LogToFile = value; }
void JexFileLog::SetLogCache(bool value) { m_LogCache = value; }
void JexFileLog::SetCreateDirByYear(bool value) { m_CreateDirByYear = value; }
void JexFileLog::SetCreateDirByMonth(bool value) { m_CreateDirByMonth = value; }
void JexFileLog::SetCreateDirByDay(bool value) { m_CreateDirByDay = value; }
void JexFileLog::SetRepeatLogFilter(bool value) { m_RepeatLogFilter = value; }
void JexFileLog::SetVirodEzodow(bool value) { m_VirodEzodow = value; }

void JexFileLog::SetAppendLinkString(const std::string& value) {
    FileGuard guard(m_FileLock);
    m_AppendLinkString = value;
}

std::string JexFileLog::GetLogFilename() const {
    FileGuard guard(m_FileLock);
    return m_LogFilename;
}

std::string JexFileLog::GetCurrentFileName() const {
    FileGuard guard(m_FileLock);
    return m_CurrentFileName;
}

JexDateTime JexFileLog::GetPeriodStart() const {
    FileGuard guard(m_FileLock);
    return m_PeriodStart;
}

std::vector<std::string> JexFileLog::GetHeaderLines() const {
    FileGuard guard(m_FileLock);
    return m_HeaderLines;
}

// ---------------------------------------------------------------------------------------------
// Settings file

void JexFileLog::SaveSettings(const std::string& iniPath, const std::string& section) {
    std::string logFilename, linkString;
    JexDateTime logFileTime;
    {
        FileGuard guard(m_FileLock);
        logFilename = m_LogFilename;
        linkString = m_AppendLinkString;
        logFileTime = m_LogFileTime;
    }
    const JexIniFile ini(iniPath);
    ini.WriteString(section, "LogFilename", logFilename);
    ini.WriteString(section, "LogNameAppendType", IntToStr(m_LogNameAppendType));
    ini.WriteString(section, "LogFileSize", IntToStr(m_LogFileSize));
    ini.WriteString(section, "LogFileTime", logFileTime.GetDateTimeText());
    ini.WriteString(section, "LogFileTimePeriod", IntToStr(m_LogFileTimePeriod));
    ini.WriteString(section, "LogDate", FlagText(m_LogDate));
    ini.WriteString(section, "LogTime", FlagText(m_LogTime));
    ini.WriteString(section, "LogMSecs", FlagText(m_LogMSecs));
    ini.WriteString(section, "LogToFile", FlagText(m_LogToFile));
    ini.WriteString(section, "LogLevel", IntToStr(m_LogLevel));
    ini.WriteString(section, "LogCache", FlagText(m_LogCache));
    ini.WriteString(section, "OutofDateDays", IntToStr(m_OutofDateDays));
    ini.WriteString(section, "DeleteOutofDateFiles", FlagText(m_DeleteOutofDateFiles));
    ini.WriteString(section, "AppendLinkString", linkString);
    ini.WriteString(section, "CreateDirByYear", FlagText(m_CreateDirByYear));
    ini.WriteString(section, "CreateDirByMonth", FlagText(m_CreateDirByMonth));
    ini.WriteString(section, "CreateDirByDay", FlagText(m_CreateDirByDay));
    ini.WriteString(section, "RepeatLogFilter", FlagText(m_RepeatLogFilter));
    ini.WriteString(section, "VirodEzodow", FlagText(m_VirodEzodow));
}

void JexFileLog::LoadSettings(const std::string& iniPath, const std::string& section) {
    if (!FileExists(iniPath)) return;
    const JexIniFile ini(iniPath);
    auto read = [&](const char* key, const std::string& defaultValue) {
        return ini.ReadString(section, key, defaultValue);
    };
    const int32_t appendType = AtoL(read("LogNameAppendType", "0"));
    const int32_t fileSize = AtoL(read("LogFileSize", "0"));
    const JexDateTime fileTime(read("LogFileTime", m_Clock().GetDateTimeText()));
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

    FileGuard guard(m_FileLock);
    m_LogNameAppendType = static_cast<uint8_t>(appendType);
    // A negative limit would make every line "full"; it means no limit, as the setter has it.
    m_LogFileSize = fileSize > 0 ? fileSize : 0;
    ApplyLogFileTimeLocked(fileTime);
    m_LogFileTimePeriod = period;
    m_LogDate = logDate;
    m_LogTime = logTime;
    m_LogMSecs = logMSecs;
    m_LogToFile = logToFile;
    m_LogLevel = static_cast<int8_t>(static_cast<uint8_t>(logLevel));
    m_LogCache = logCache;
    m_OutofDateDays = outofDateDays;
    m_DeleteOutofDateFiles = deleteOld;
    m_AppendLinkString = linkString;
    m_CreateDirByYear = byYear;
    m_CreateDirByMonth = byMonth;
    m_CreateDirByDay = byDay;
    m_RepeatLogFilter = repeatFilter;
    m_LogFilename = logFilename;
    m_VirodEzodow = viewer;
}

// ---------------------------------------------------------------------------------------------
// The file

void JexFileLog::BuildFileName(std::string name) {
    FileGuard guard(m_FileLock);
    BuildFileNameLocked(name);
}

void JexFileLog::BuildFileNameLocked(const std::string& name) {
    const JexDateTime now = m_Clock();
    m_File.Close();
    const LogFileNamer::Parts parts = m_Namer.Split(name);
    m_LogFilename = parts.name;
    m_CurrentFileName = parts.name;
    m_AppendLinkString = LogFileNamer::CleanLinkString(m_AppendLinkString);
    if (m_LogNameAppendType > atByDay) m_LogNameAppendType = atNone;

    LogFileNamer::Settings settings;
    settings.appendType = static_cast<TLogNameAppendType>(m_LogNameAppendType.load());
    settings.linkString = m_AppendLinkString;
    settings.dirByYear = m_CreateDirByYear;
    settings.dirByMonth = m_CreateDirByMonth;
    settings.dirByDay = m_CreateDirByDay;
    settings.sizeLimit = m_LogFileSize;
    m_CurrentFileName = m_Namer.FileName(parts, settings, now, m_PeriodStart);
}

void JexFileLog::OpenLogFile() {
    try {
        FileGuard guard(m_FileLock);
        if (m_File.IsOpen()) return;
        if (!FileExists(m_CurrentFileName)) {
            BuildFileNameLocked(m_LogFilename);
            m_SizeCounter = 0;
        }
        bool created = false;
        int64_t size = 0;
        // A failed open leaves the file closed: the next line tries again.
        if (!m_File.Open(m_CurrentFileName, created, size)) return;
        m_SizeCounter = size;
        // The header goes only into a file this open has made.
        if (!created || m_HeaderLines.empty() || !m_LogToFile) return;
        const std::string stamp = LogLineStamp(m_Clock(), m_LogDate, m_LogTime, m_LogMSecs);
        std::string header;
        for (const std::string& line : m_HeaderLines) header += stamp + line + "\r\n";
        m_File.Write(header);
    } catch (...) {
    }
}

void JexFileLog::CloseLogFile() {
    try {
        FileGuard guard(m_FileLock);
        m_File.Close();
    } catch (...) {
    }
}

void JexFileLog::CheckFileNameChange(const LogData& line) {
    FileGuard guard(m_FileLock);
    LogRollOver::Input input;
    input.appendType = static_cast<TLogNameAppendType>(m_LogNameAppendType.load());
    input.sizeLimit = m_LogFileSize;
    input.lineLength = static_cast<int64_t>(line.text.size());
    input.sizeCounter = m_SizeCounter;
    input.periodMinutes = m_LogFileTimePeriod;
    switch (LogRollOver::Decide(input, line.time, m_PeriodStart)) {
    case LogRollOver::Action::Keep:
        break;
    case LogRollOver::Action::Trim:
        m_File.Close();
        DecreaseFileSize(static_cast<int>(std::min<size_t>(line.text.size(), INT32_MAX)));
        break;
    case LogRollOver::Action::Roll:
        BuildFileNameLocked(m_LogFilename);
        break;
    }
}

void JexFileLog::DecreaseFileSize(int incoming) {
    try {
        FileGuard guard(m_FileLock);
        // The file is replaced when trimmed; an open handle would go on writing to the old one.
        m_File.Close();
        LogFileTrimmer::Trim(m_CurrentFileName, m_LogFileSize, incoming,
                             static_cast<int64_t>(m_EraseLines) + 1, m_SizeCounter);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string JexFileLog::ViewerLogName(bool wholeName) const {
    const std::string name = GetLogFilename();
    return wholeName ? name : ChangeFileExt(ExtractFileName(name), "");
}

void JexFileLog::WriteLog(const std::string& text, int level) {
    if (m_VirodEzodow)
        JexDebugCenter::SendText(m_ExecutablePath, ViewerLogName(false), static_cast<uint8_t>(level),
                                 text);
    if (level > 0 && level <= m_LogLevel) WriteLogToFile(text);
}

void JexFileLog::WriteLog(const std::string& text, JexFileLogLevel level) {
    const int value = static_cast<int8_t>(level);
    if (m_VirodEzodow)
        JexDebugCenter::SendText(m_ExecutablePath, ViewerLogName(true), static_cast<uint8_t>(value),
                                 text);
    if (value > 0 && value <= m_LogLevel) WriteLogToFile(text);
}

void JexFileLog::WriteLog(const std::vector<std::string>& lines, int level) {
    if (m_VirodEzodow) {
        const std::string logName = ViewerLogName(false);
        for (const std::string& line : lines)
            JexDebugCenter::SendText(m_ExecutablePath, logName, static_cast<uint8_t>(level), line);
    }
    if (level > 0 && level <= m_LogLevel) WriteLogToFile(lines);
}

void JexFileLog::QueueTextLocked(const JexDateTime& now, const std::string& stamp,
                                 const std::string& text) {
    if (text.find('\n') == std::string::npos) {
        m_Queue.push_back({now, stamp + text + "\r\n"});
        return;
    }
    std::vector<std::string> pieces;
    SplitToVector(text, "\n", pieces, false);
    for (const std::string& piece : pieces) m_Queue.push_back({now, stamp + TrimRight(piece) + "\r\n"});
}

void JexFileLog::WriteLogToFile(const std::string& text) {
    const JexDateTime now = m_Clock();
    const std::string stamp = LogLineStamp(now, m_LogDate, m_LogTime, m_LogMSecs);
    size_t waiting = 0;
    {
        std::lock_guard<JexCriticalSection> guard(m_Lock);
        if (m_RepeatLogFilter) {
            if (text == m_LastText) {
                ++m_RepeatCount;
                return;
            }
            if (m_RepeatCount != 0)
                m_Queue.push_back({now, stamp + m_LastText + "[Repeat " + IntToStr(m_RepeatCount) + "]\r\n"});
            m_LastText = text;
            m_RepeatCount = 0;
        }
        if (m_Queue.size() > kMaxQueuedLines) return;
        QueueTextLocked(now, stamp, text);
        waiting = m_Queue.size();
    }
    if (!m_LogCache) WriteQueued(waiting, nullptr);
}

void JexFileLog::WriteLogToFile(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    const JexDateTime now = m_Clock();
    const std::string stamp = LogLineStamp(now, m_LogDate, m_LogTime, m_LogMSecs);
    size_t waiting = 0;
    {
        std::lock_guard<JexCriticalSection> guard(m_Lock);
        if (m_Queue.size() > kMaxQueuedLines) return;
        for (const std::string& line : lines) QueueTextLocked(now, stamp, line);
        waiting = m_Queue.size();
    }
    if (!m_LogCache) WriteQueued(waiting, nullptr);
}

size_t JexFileLog::QueueLength() const {
    std::lock_guard<JexCriticalSection> guard(m_Lock);
    return m_Queue.size();
}

bool JexFileLog::WriteOneLine(bool keepOpen) {
    FileGuard guard(m_FileLock);
    LogData entry;
    {
        std::lock_guard<JexCriticalSection> queueGuard(m_Lock);
        if (m_Queue.empty()) return false;
        entry = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    // The roll-over rules run for every line, also when lines are not written.
    CheckFileNameChange(entry);
    if (!m_LogToFile) return true;
    try {
        OpenLogFile();
        if (m_LogToFile) m_File.Write(entry.text);
        if (!keepOpen) m_File.Close();
    } catch (...) {
    }
    if (m_LogFileSize != 0) m_SizeCounter += static_cast<int64_t>(entry.text.size());
    return true;
}

void JexFileLog::WriteLogAction() { WriteOneLine(m_KeepLogOpen); }

void JexFileLog::WriteQueued(size_t count, const std::function<bool()>& stop) {
    // The file stays open for the whole batch; the caller's KeepLogOpen is left alone.
    try {
        for (size_t i = 0; i < count; ++i) {
            if (stop && stop()) break;
            if (!WriteOneLine(true)) break;
        }
    } catch (...) {
    }
    if (!m_KeepLogOpen) CloseLogFile();
}

void JexFileLog::FlushLog() {
    try {
        const size_t waiting = QueueLength();
        if (waiting < 1) return;
        WriteQueued(std::min(waiting, kMaxFlushedLines), nullptr);
    } catch (...) {
    }
}

LogFilePurger::Settings JexFileLog::PurgeSettings(const std::string& folder) const {
    FileGuard guard(m_FileLock);
    LogFilePurger::Settings settings;
    settings.folder = folder;
    settings.name = m_Namer.Split(m_LogFilename);
    settings.linkString = LogFileNamer::CleanLinkString(m_AppendLinkString);
    settings.dirByYear = m_CreateDirByYear;
    settings.dirByMonth = m_CreateDirByMonth;
    settings.dirByDay = m_CreateDirByDay;
    settings.outofDateDays = m_OutofDateDays;
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Writer thread

FileLogThread::FileLogThread(JexFileLog* owner) : m_Owner(owner) {}

FileLogThread::~FileLogThread() {
    m_Stopping = true;
    m_Wake.Set();
    Shutdown();
}

void FileLogThread::Execute() {
    int idlePasses = 0;
    while (!Stopping()) {
        try {
            const size_t waiting = m_Owner->QueueLength();
            if (waiting == 0) {
                if (++idlePasses >= kIdlePassesBetweenPurges) {
                    idlePasses = 0;
                    PurgeOutofDateFiles(ExtractFilePath(m_Owner->GetLogFilename()));
                }
                m_Wake.Wait(kIdleSleepMs);
            } else if (m_Owner->GetLogCache()) {
                m_Owner->WriteQueued(waiting, [this] { return Stopping(); });
            } else {
                // The callers write for themselves.
                m_Wake.Wait(1);
            }
        } catch (...) {
            m_Wake.Wait(1);
        }
    }
}

void FileLogThread::PurgeOutofDateFiles(const std::string& folder) {
    try {
        if (!m_Owner->m_DeleteOutofDateFiles || m_Owner->m_OutofDateDays <= 0) return;
        LogFilePurger::Purge(m_Owner->PurgeSettings(folder), m_Owner->m_Clock());
    } catch (...) {
    }
}
