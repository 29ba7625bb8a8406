#include "common/TMemoLog.h"

#include "common/DebugCenterRecord.h"
#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/JexTimer.h"
#include "common/LogFileTrimmer.h"
#include "common/LogLineStamp.h"
#include "common/LogRollOver.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <climits>

namespace {

using Guard = std::lock_guard<JexCriticalSection>;

// An integer setting as the INI class reads it: the whole value must be a decimal number of
// 32 bits, with an optional sign; a missing key or any other text gives the default.
int32_t ReadIniInteger(const JexIniFile& ini, const std::string& section, const std::string& key,
                       int32_t defaultValue) {
    const std::string text = ini.ReadString(section, key, "");
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return defaultValue;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return defaultValue;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) return defaultValue;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return defaultValue;
    return static_cast<int32_t>(value);
}

// A flag is true when its number is not 0.
bool ReadIniFlag(const JexIniFile& ini, const std::string& section, const std::string& key,
                 bool defaultValue) {
    return ReadIniInteger(ini, section, key, defaultValue ? 1 : 0) != 0;
}

const char* FlagText(bool value) { return value ? "1" : "0"; }

// A memo line: the entry without its trailing spaces and control characters (its CR LF).
std::string MemoLine(const std::string& entry) {
    size_t end = entry.size();
    while (end > 0 && static_cast<unsigned char>(entry[end - 1]) <= ' ') --end;
    return entry.substr(0, end);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TMemoLog::TMemoLog(platform::Component* owner) : platform::Component(owner), m_Clock(&Now) {
    Initialise(true);
}

TMemoLog::TMemoLog(platform::Component* owner, Clock clock, bool startWriter)
    : platform::Component(owner), m_Clock(clock ? std::move(clock) : Clock(&Now)) {
    Initialise(startWriter);
}

void TMemoLog::Initialise(bool startWriter) {
    const JexDateTime now = m_Clock();
    m_LogFileTime = now;
    m_PeriodStart = now;
    if (Designing()) return;
    m_Worker = std::make_unique<MemoLogThread>(this);
    if (startWriter) m_Worker->Start();
    m_MemoTimerOwner = std::make_unique<JexTimer>(this);
    m_MemoTimer = m_MemoTimerOwner.get();
    m_MemoTimer->SetThreadEventEnabled(false);
    m_MemoTimer->SetInterval(kMemoTimerIntervalMs);
    m_MemoTimer->SetOnTimer([this](JexTimer* sender) { MemoTimerHandler(sender); });
    m_MemoTimer->SetEnabled(m_LogToMemo);
    m_ExecutablePath = GetAppFileName();
}

TMemoLog::~TMemoLog() {
    try {
        // No display tick and no worker may run on what goes below.
        m_MemoTimerOwner.reset();
        m_Worker.reset();
        FlushLog();
        CloseLogFile();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Memo control and name

void TMemoLog::SetView(MemoLogView* view) { m_View = view; }
MemoLogView* TMemoLog::GetView() const { return m_View; }

std::string TMemoLog::GetName() const {
    std::lock_guard<std::mutex> guard(m_NameLock);
    return m_Name;
}

void TMemoLog::SetName(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_NameLock);
    m_Name = name;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TMemoLog::SetLogfileSize(int value) {
    Guard guard(m_FileLock);
    m_LogFileSize = value < 0 ? 0 : value;
}

void TMemoLog::SetLogFileTimePeriod(int value) { m_LogFileTimePeriod = value < 10 ? 10 : value; }

void TMemoLog::SetEraseLines(int value) {
    Guard guard(m_FileLock);
    m_EraseLines = value < 1 ? 1 : value;
}

std::string TMemoLog::GetLogFilename() const {
    Guard guard(m_FileLock);
    return m_LogFilename;
}

void TMemoLog::SetLogFileName(const std::string& name) {
    Guard guard(m_FileLock);
    SetLogFileNameLocked(name);
}

TLogNameAppendType TMemoLog::GetLogNameAppendType() const {
    Guard guard(m_FileLock);
    return static_cast<TLogNameAppendType>(m_LogNameAppendType);
}

void TMemoLog::SetLogNameAppendType(TLogNameAppendType value) {
    Guard guard(m_FileLock);
    m_LogNameAppendType = value;
    m_File.Close();
    SetLogFileNameLocked(m_LogFilename);
}

JexDateTime TMemoLog::GetLogFileTime() const {
    Guard guard(m_FileLock);
    return m_LogFileTime;
}

void TMemoLog::SetLogFileTime(const JexDateTime& value) {
    Guard guard(m_FileLock);
    m_LogFileTime = value;
    JexDateTime start = m_Clock();
    start.SetHour(value.GetHour());
    start.SetMinute(value.GetMinute());
    start.SetSecond(value.GetSecond());
    start.SetMilliseconds(value.GetMilliseconds());
    m_PeriodStart = start;
    SetLogFileNameLocked(m_LogFilename);
}

std::string TMemoLog::GetAppendLinkString() const {
    Guard guard(m_FileLock);
    return m_AppendLinkString;
}

void TMemoLog::SetAppendLinkString(const std::string& value) {
    Guard guard(m_FileLock);
    m_AppendLinkString = value;
}

void TMemoLog::SetDisplayLines(int value) { m_DisplayLines = value < 500 ? 500 : value; }

void TMemoLog::SetLogToMemo(bool value) {
    {
        Guard guard(m_Lock);
        if (!m_LogToMemo) m_MemoQueue.clear();
        m_LogToMemo = value;
    }
    if (m_MemoTimer) m_MemoTimer->SetEnabled(value);
}

std::string TMemoLog::GetLogHeader() const {
    Guard guard(m_FileLock);
    return m_LogHeader;
}

void TMemoLog::SetLogHeader(const std::string& header) {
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

std::string TMemoLog::GetCurrentFileName() const {
    Guard guard(m_FileLock);
    return m_CurrentFileName;
}

JexDateTime TMemoLog::GetPeriodStart() const {
    Guard guard(m_FileLock);
    return m_PeriodStart;
}

std::vector<std::string> TMemoLog::GetHeaderLines() const {
    Guard guard(m_FileLock);
    return m_HeaderLines;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TMemoLog::WriteLog(const std::string& text, int level) {
    if (m_VirodEzodow)
        JexDebugCenter::SendText(m_ExecutablePath, GetName(), static_cast<uint8_t>(level), text);
    if (level >= 1 && level <= m_LogLevel && (m_LogToFile || m_LogToMemo)) WriteLogToFile(text);
}

void TMemoLog::WriteLog(const std::string& text, JexFileLogLevel level) {
    WriteLog(text, static_cast<int>(static_cast<int8_t>(level)));
}

void TMemoLog::WriteLog(const std::vector<std::string>& lines, int level) {
    for (const std::string& line : lines) WriteLog(line, level);
}

void TMemoLog::WriteLog(const std::list<std::string>& lines, int level) {
    for (const std::string& line : lines) WriteLog(line, level);
}

std::string TMemoLog::Stamp(const JexDateTime& time) const {
    std::string stamp = LogLineStamp(time, m_LogDate, m_LogTime, m_LogMSecs);
    return stamp.empty() ? std::string("  ") : stamp;
}

void TMemoLog::QueueLocked(const JexDateTime& time, std::string text) {
    if (m_LogToMemo) {
        // Only the newest entries of a tick are ever shown; older ones need not wait.
        m_MemoQueue.push_back(text);
        if (m_MemoQueue.size() > kMaxShownPerTick) m_MemoQueue.pop_front();
    }
    m_FileQueue.push_back({time, std::move(text)});
}

void TMemoLog::WriteLogToFile(const std::string& text) {
    const JexDateTime now = m_Clock();
    const std::string stamp = Stamp(now);
    size_t waiting = 0;
    {
        Guard guard(m_Lock);
        if (m_RepeatLogFilter) {
            if (text == m_LastText) {
                if (m_RepeatCount < INT_MAX) ++m_RepeatCount;
                return;
            }
            if (m_RepeatCount > 0)
                QueueLocked(now, stamp + m_LastText + " [Repeat " + IntToStr(m_RepeatCount) + "]\r\n");
            m_LastText = text;
            m_RepeatCount = 0;
        }
        if (m_FileQueue.size() > kMaxQueuedEntries) return;
        size_t start = 0;
        for (;;) {
            const size_t lf = text.find('\n', start);
            if (lf == std::string::npos) {
                QueueLocked(now, stamp + text.substr(start) + "\r\n");
                break;
            }
            QueueLocked(now, stamp + text.substr(start, lf - start) + "\r\n");
            start = lf + 1;
        }
        waiting = m_FileQueue.size();
    }
    if (!m_LogCache) WriteQueued(waiting, nullptr);
}

size_t TMemoLog::FileQueueLength() const {
    Guard guard(m_Lock);
    return m_FileQueue.size();
}

bool TMemoLog::WriteOneEntry(bool keepOpen) {
    Guard guard(m_FileLock);
    LogData entry;
    {
        Guard queueGuard(m_Lock);
        if (m_FileQueue.empty()) return false;
        entry = std::move(m_FileQueue.front());
        m_FileQueue.pop_front();
    }
    // The roll-over rules run for every entry, also when entries are not written.
    CheckFileNameChange(entry);
    if (!m_LogToFile) return true;
    try {
        OpenLogFileLocked();
        if (m_LogToFile) m_File.Write(entry.text);
        if (!keepOpen) m_File.Close();
    } catch (...) {
    }
    if (m_LogFileSize != 0) m_SizeCounter += static_cast<int64_t>(entry.text.size());
    return true;
}

void TMemoLog::WriteLogAction() { WriteOneEntry(m_KeepLogOpen); }

void TMemoLog::WriteQueued(size_t count, const std::function<bool()>& stop) {
    // The file stays open for the whole batch; the caller's KeepLogOpen is left alone.
    try {
        for (size_t i = 0; i < count; ++i) {
            if (stop && stop()) break;
            if (!WriteOneEntry(true)) break;
        }
    } catch (...) {
    }
    if (!m_KeepLogOpen) CloseLogFile();
}

void TMemoLog::FlushLog() {
    try {
        const size_t waiting = FileQueueLength();
        if (waiting < 1) return;
        WriteQueued(std::min(waiting, kMaxFlushedEntries), nullptr);
    } catch (...) {
    }
}

void TMemoLog::MemoTimerHandler(JexTimer* /*sender*/) {
    {
        Guard guard(m_Lock);
        if (m_MemoQueue.empty()) return;
    }
    if (m_MemoTimer) m_MemoTimer->SetEnabled(false);
    std::deque<std::string> taken;
    {
        Guard guard(m_Lock);
        taken.swap(m_MemoQueue);
    }
    while (taken.size() > kMaxShownPerTick) taken.pop_front();
    try {
        if (MemoLogView* view = m_View.load()) {
            if (view->LineCount() >= m_DisplayLines) view->Clear();
            for (const std::string& entry : taken) view->AddLine(MemoLine(entry));
        }
    } catch (...) {
    }
    if (m_MemoTimer) m_MemoTimer->SetEnabled(m_LogToMemo);
}

// ---------------------------------------------------------------------------------------------
// Settings file

void TMemoLog::SaveToIni(const std::string& fileName, const std::string& section) {
    std::string logFilename, linkString;
    JexDateTime logFileTime;
    int appendType = 0;
    {
        Guard guard(m_FileLock);
        logFilename = m_LogFilename;
        linkString = m_AppendLinkString;
        logFileTime = m_LogFileTime;
        appendType = m_LogNameAppendType;
    }
    const JexIniFile ini(fileName);
    ini.WriteString(section, "LogFilename", logFilename);
    ini.WriteString(section, "LogNameAppendType", IntToStr(appendType));
    ini.WriteString(section, "LogFileSize", IntToStr(m_LogFileSize));
    ini.WriteString(section, "LogFileTime", logFileTime.GetDateTimeText());
    ini.WriteString(section, "LogFileTimePeriod", IntToStr(m_LogFileTimePeriod));
    ini.WriteString(section, "LogDate", FlagText(m_LogDate));
    ini.WriteString(section, "LogTime", FlagText(m_LogTime));
    ini.WriteString(section, "LogMSecs", FlagText(m_LogMSecs));
    ini.WriteString(section, "LogToFile", FlagText(m_LogToFile));
    ini.WriteString(section, "LogToMemo", FlagText(m_LogToMemo));
    ini.WriteString(section, "DisplayLines", IntToStr(m_DisplayLines));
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

void TMemoLog::LoadFromIni(const std::string& fileName, const std::string& section) {
    if (!FileExists(fileName)) return;
    const JexIniFile ini(fileName);
    auto integer = [&](const char* key, int32_t defaultValue) {
        return ReadIniInteger(ini, section, key, defaultValue);
    };
    auto flag = [&](const char* key, bool defaultValue) {
        return ReadIniFlag(ini, section, key, defaultValue);
    };
    // Each key is applied as it is read, through its setter.
    SetLogNameAppendType(static_cast<TLogNameAppendType>(static_cast<uint8_t>(integer("LogNameAppendType", 0))));
    SetLogfileSize(integer("LogFileSize", 0));
    JexDateTime fileTime = m_Clock();
    const std::string fileTimeText = ini.ReadString(section, "LogFileTime", "");
    if (!fileTimeText.empty()) {
        const JexDateTime read(fileTimeText);
        int error = 0;
        if (ValidateDateTime(error, read.GetYear(), read.GetMonth(), read.GetDay(), read.GetHour(),
                             read.GetMinute(), read.GetSecond(), read.GetMilliseconds()))
            fileTime = read;
    }
    SetLogFileTime(fileTime);
    SetLogFileTimePeriod(integer("LogFileTimePeriod", 60));
    SetLogDate(flag("LogDate", true));
    SetLogTime(flag("LogTime", true));
    SetLogMSecs(flag("LogMSecs", true));
    SetLogToFile(flag("LogToFile", true));
    SetLogLevel(static_cast<int8_t>(static_cast<uint8_t>(integer("LogLevel", 3))));
    SetLogCache(flag("LogCache", true));
    SetOutofDateDays(integer("OutofDateDays", 7));
    SetDeleteOutofDateFiles(flag("DeleteOutofDateFiles", false));
    SetAppendLinkString(ini.ReadString(section, "AppendLinkString", GetAppendLinkString()));
    SetCreateDirByYear(flag("CreateDirByYear", false));
    SetCreateDirByMonth(flag("CreateDirByMonth", false));
    SetCreateDirByDay(flag("CreateDirByDay", false));
    SetRepeatLogFilter(flag("RepeatLogFilter", false));
    SetLogFileName(ini.ReadString(section, "LogFilename", ""));
    SetLogToMemo(flag("LogToMemo", true));
    SetDisplayLines(integer("DisplayLines", 1000));
    SetVirodEzodow(flag("VirodEzodow", false));
}

// ---------------------------------------------------------------------------------------------
// The file

void TMemoLog::SetLogFileNameLocked(const std::string& name) {
    const JexDateTime now = m_Clock();
    m_File.Close();
    const LogFileNamer::Parts parts = m_Namer.Split(name);
    m_LogFilename = parts.name;
    m_CurrentFileName = parts.name;
    m_AppendLinkString = LogFileNamer::CleanLinkString(m_AppendLinkString);
    if (m_LogNameAppendType > atByDay) m_LogNameAppendType = atNone;

    LogFileNamer::Settings settings;
    settings.appendType = static_cast<TLogNameAppendType>(m_LogNameAppendType);
    settings.linkString = m_AppendLinkString;
    settings.dirByYear = m_CreateDirByYear;
    settings.dirByMonth = m_CreateDirByMonth;
    settings.dirByDay = m_CreateDirByDay;
    settings.sizeLimit = m_LogFileSize;
    m_CurrentFileName = m_Namer.FileName(parts, settings, now, m_PeriodStart);
}

void TMemoLog::OpenLogFile() {
    try {
        Guard guard(m_FileLock);
        OpenLogFileLocked();
    } catch (...) {
    }
}

void TMemoLog::OpenLogFileLocked() {
    if (m_File.IsOpen()) return;
    if (!FileExists(m_CurrentFileName)) {
        SetLogFileNameLocked(m_LogFilename);
        m_SizeCounter = 0;
    }
    bool created = false;
    int64_t size = 0;
    // A failed open leaves the file closed: the next entry tries again.
    if (!m_File.Open(m_CurrentFileName, created, size)) return;
    m_SizeCounter = size;
    // The header goes only into a file this open has made.
    if (!created || m_HeaderLines.empty() || !m_LogToFile) return;
    const std::string stamp = LogLineStamp(m_Clock(), m_LogDate, m_LogTime, m_LogMSecs);
    std::string header;
    for (const std::string& line : m_HeaderLines) header += stamp + line + "\r\n";
    m_File.Write(header);
}

void TMemoLog::CloseLogFile() {
    try {
        Guard guard(m_FileLock);
        m_File.Close();
    } catch (...) {
    }
}

void TMemoLog::CheckFileNameChange(const LogData& entry) {
    Guard guard(m_FileLock);
    LogRollOver::Input input;
    input.appendType = static_cast<TLogNameAppendType>(m_LogNameAppendType);
    input.sizeLimit = m_LogFileSize;
    input.lineLength = static_cast<int64_t>(entry.text.size());
    input.sizeCounter = m_SizeCounter;
    input.periodMinutes = m_LogFileTimePeriod;
    switch (LogRollOver::Decide(input, entry.time, m_PeriodStart)) {
    case LogRollOver::Action::Keep:
        break;
    case LogRollOver::Action::Trim:
        m_File.Close();
        DecreaseFileSize(static_cast<int>(std::min<size_t>(entry.text.size(), INT_MAX)));
        break;
    case LogRollOver::Action::Roll:
        SetLogFileNameLocked(m_LogFilename);
        break;
    }
}

void TMemoLog::DecreaseFileSize(int incoming) {
    try {
        Guard guard(m_FileLock);
        // The file is replaced when trimmed; an open handle would go on writing to the old one.
        m_File.Close();
        LogFileTrimmer::Trim(m_CurrentFileName, m_LogFileSize, incoming, m_EraseLines, m_SizeCounter);
    } catch (...) {
    }
}

std::string TMemoLog::LogFolder() const {
    Guard guard(m_FileLock);
    return m_Namer.Split(m_LogFilename).folder;
}

LogFilePurger::Settings TMemoLog::PurgeSettings(const std::string& folder) const {
    Guard guard(m_FileLock);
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
// Worker

MemoLogThread::MemoLogThread(TMemoLog* owner) : m_Owner(owner) {}

MemoLogThread::~MemoLogThread() {
    m_Stopping = true;
    m_Wake.Set();
    Shutdown();
}

void MemoLogThread::Execute() {
    int idlePasses = 0;
    while (!Stopping()) {
        try {
            const size_t waiting = m_Owner->FileQueueLength();
            if (waiting == 0) {
                if (++idlePasses >= kIdlePassesBetweenPurges) {
                    idlePasses = 0;
                    PurgeFolder(m_Owner->LogFolder());
                }
                m_Wake.Wait(kIdleSleepMs);
            } else if (m_Owner->m_LogCache) {
                m_Owner->WriteQueued(waiting, [this] { return Stopping(); });
            } else {
                // The writers write for themselves.
                m_Wake.Wait(1);
            }
        } catch (...) {
            m_Wake.Wait(1);
        }
    }
}

void MemoLogThread::PurgeFolder(const std::string& path) {
    try {
        if (!m_Owner->m_DeleteOutofDateFiles || m_Owner->m_OutofDateDays <= 0) return;
        LogFilePurger::Purge(m_Owner->PurgeSettings(path), m_Owner->m_Clock());
    } catch (...) {
    }
}
