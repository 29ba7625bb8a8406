/*
 * Stamps each logged text, filters repeats and queues it twice under the writer's queue lock: once
 * for the LogFileWriter, which a MemoLogThread worker or the caller writes to the file, and once
 * in a capped memo queue that a 300 ms JexTimer tick moves to the MemoLogView. Property setters
 * and the file operations go straight to the writer and the settings it shares. The INI helpers
 * here parse integers and flags strictly. Construction sends the writer's warnings to the log
 * viewer and, outside the design state, starts the worker and the timer; destruction stops both
 * before the last flush and close.
 */
#include "common/TMemoLog.h"

#include "common/DebugCenterRecord.h"
#include "common/FileUtils.h"
#include "common/JexIniFile.h"
#include "common/JexTimer.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

using Guard = std::lock_guard<JexCriticalSection>;

// An integer setting as the INI class reads it: the whole value must be a decimal number of
// 32 bits, with an optional sign; a missing key or any other text gives the default.
int32_t ReadIniInteger(const JexIniFile& ini, const std::string& section, const std::string& key,
                       int32_t defaultValue) {
    // Every key is read as text and parsed here, so "12", "-7" and "+3" are taken, while " 12",
    // "12a", an empty value or a lone sign give the default.
    const std::string text = ini.ReadString(section, key, "");
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return defaultValue;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return defaultValue;
        value = value * 10 + (text[i] - '0');
        // The bound lets one value past INT32_MAX, so "-2147483648" parses: 2147483648 is kept and
        // negated to INT32_MIN, while "2147483648" passes here but fails the range check below; a
        // longer number stops as soon as it passes the bound.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) return defaultValue;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return defaultValue;
    return static_cast<int32_t>(value);
}

// A flag is true when its number is not 0.
bool ReadIniFlag(const JexIniFile& ini, const std::string& section, const std::string& key,
                 bool defaultValue) {
    // So "2" or "-1" read as true, "0" as false, and text that does not parse falls back to
    // defaultValue.
    return ReadIniInteger(ini, section, key, defaultValue ? 1 : 0) != 0;
}

// A memo line: the entry without its trailing spaces and control characters (its CR LF).
std::string MemoLine(const std::string& entry) {
    size_t end = entry.size();
    while (end > 0 && static_cast<unsigned char>(entry[end - 1]) <= ' ') --end;
    return entry.substr(0, end);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TMemoLog::TMemoLog(platform::Component* owner) : TMemoLog(owner, Clock()) {}

// The writer gets the memo logger's own rules, with '\', '/' and ':' as the characters that end
// the folder part of the base name.
TMemoLog::TMemoLog(platform::Component* owner, Clock clock, bool startWriter)
    : platform::Component(owner),
      m_Writer(m_Settings, std::move(clock), LogFileWriter::Rules{"\\/:", 0}) {
    // Lost lines and a file that cannot be shortened go to the log viewer, whatever VirodEzodow
    // says: the file itself is what fails.
    m_Writer.SetWarningSink([this](const std::string& text) {
        // Sent at level 1 under the component's name; the name is read under its lock, wherever
        // the writer reports from.
        JexDebugCenter::SendText(m_ExecutablePath, GetName(), jflLevel1, text);
    });
    // In the design state no executable path, worker or timer is made and m_MemoTimer stays null,
    // which the timer checks in the other methods allow for.
    if (Designing()) return;
    m_ExecutablePath = GetAppFileName();
    m_Worker = std::make_unique<MemoLogThread>(this);
    if (startWriter) m_Worker->Start();
    // The timer is owned by this component and has its thread events off; it runs only while
    // LogToMemo is on.
    m_MemoTimerOwner = std::make_unique<JexTimer>(this);
    m_MemoTimer = m_MemoTimerOwner.get();
    m_MemoTimer->SetThreadEventEnabled(false);
    m_MemoTimer->SetInterval(kMemoTimerIntervalMs);
    m_MemoTimer->SetOnTimer([this](JexTimer* sender) { MemoTimerHandler(sender); });
    m_MemoTimer->SetEnabled(m_LogToMemo);
}

TMemoLog::~TMemoLog() {
    // The order matters: the timer goes first so no tick touches the view or the memo queue, then
    // the worker, and only then are the waiting entries flushed and the file closed; exceptions
    // are swallowed so destruction completes.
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
    // Guarded because the warning sink and WriteLog read the name while it may be set.
    std::lock_guard<std::mutex> guard(m_NameLock);
    return m_Name;
}

void TMemoLog::SetName(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_NameLock);
    m_Name = name;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TMemoLog::SetLogfileSize(int value) { m_Writer.SetLogFileSize(value); }

void TMemoLog::SetLogFileTimePeriod(int value) {
    m_Settings.logFileTimePeriod = value < 10 ? 10 : value;
}

void TMemoLog::SetEraseLines(int value) { m_Writer.SetEraseLines(value); }
std::string TMemoLog::GetLogFilename() const { return m_Writer.GetLogFilename(); }
void TMemoLog::SetLogFileName(const std::string& name) { m_Writer.SetLogFilename(name); }

TLogNameAppendType TMemoLog::GetLogNameAppendType() const {
    return m_Writer.GetLogNameAppendType();
}

void TMemoLog::SetLogNameAppendType(TLogNameAppendType value) {
    m_Writer.SetLogNameAppendType(value);
}

JexDateTime TMemoLog::GetLogFileTime() const { return m_Writer.GetLogFileTime(); }
void TMemoLog::SetLogFileTime(const JexDateTime& value) { m_Writer.SetLogFileTime(value); }
std::string TMemoLog::GetAppendLinkString() const { return m_Writer.GetAppendLinkString(); }

void TMemoLog::SetAppendLinkString(const std::string& value) {
    m_Writer.SetAppendLinkString(value);
}

void TMemoLog::SetDisplayLines(int value) { m_DisplayLines = value < 500 ? 500 : value; }

void TMemoLog::SetLogToMemo(bool value) {
    {
        Guard guard(m_Writer.QueueLock());
        if (!m_LogToMemo) m_MemoQueue.clear();
        m_LogToMemo = value;
    }
    // The timer is switched outside the queue lock; in the design state there is no timer and only
    // the flag changes.
    if (m_MemoTimer) m_MemoTimer->SetEnabled(value);
}

std::string TMemoLog::GetLogHeader() const { return m_Writer.GetLogHeader(); }
void TMemoLog::SetLogHeader(const std::string& header) { m_Writer.SetLogHeader(header); }
std::string TMemoLog::GetCurrentFileName() const { return m_Writer.GetCurrentFileName(); }
JexDateTime TMemoLog::GetPeriodStart() const { return m_Writer.GetPeriodStart(); }
std::vector<std::string> TMemoLog::GetHeaderLines() const { return m_Writer.GetHeaderLines(); }

// ---------------------------------------------------------------------------------------------
// Writing

void TMemoLog::WriteLog(const std::string& text, int level) {
    // The viewer copy comes before the level check and sends the level as a byte, so a level of 0
    // or above LogLevel still reaches the viewer.
    if (m_Settings.virodEzodow)
        JexDebugCenter::SendText(m_ExecutablePath, GetName(), static_cast<uint8_t>(level), text);
    // With LogLevel 3, level 2 is queued when the file or the memo wants it, level 4 goes only to
    // the viewer, and nothing is queued when both LogToFile and LogToMemo are off.
    if (level >= 1 && level <= m_Settings.logLevel && (m_Settings.logToFile || m_LogToMemo))
        WriteLogToFile(text);
}

void TMemoLog::WriteLog(const std::string& text, JexFileLogLevel level) {
    // The enum is read as a signed byte, widened to int and then checked like any other level.
    WriteLog(text, static_cast<int>(static_cast<int8_t>(level)));
}

void TMemoLog::WriteLog(const std::vector<std::string>& lines, int level) {
    for (const std::string& line : lines) WriteLog(line, level);
}

void TMemoLog::WriteLog(const std::list<std::string>& lines, int level) {
    for (const std::string& line : lines) WriteLog(line, level);
}

std::string TMemoLog::Stamp(const JexDateTime& time) const {
    // The writer builds the stamp from the date, time and milliseconds flags; two blanks stand in
    // when it returns nothing.
    std::string stamp = m_Writer.Stamp(time);
    return stamp.empty() ? std::string("  ") : stamp;
}

void TMemoLog::QueueLocked(const JexDateTime& time, std::string text) {
    if (m_LogToMemo) {
        // Only the newest entries of a tick are ever shown; older ones need not wait.
        m_MemoQueue.push_back(text);
        // With the cap of 150, pushing the 151st entry drops the oldest, so a burst between ticks
        // never grows the memo queue beyond what one tick shows; the file queue still gets every
        // entry.
        if (m_MemoQueue.size() > kMaxShownPerTick) m_MemoQueue.pop_front();
    }
    m_Writer.PushLocked({time, std::move(text)});
}

void TMemoLog::WriteLogToFile(const std::string& text) {
    // One time and one stamp serve every piece of the text, so all its lines carry the same
    // moment.
    const JexDateTime now = m_Writer.Now();
    const std::string stamp = Stamp(now);
    size_t waiting = 0;
    {
        Guard guard(m_Writer.QueueLock());
        if (m_Settings.repeatLogFilter) {
            std::string summary;
            // A repeat is swallowed; when a run of repeats ends, its summary line is queued first,
            // before the full-queue check.
            if (m_Repeats.Repeats(text, summary)) return;
            if (!summary.empty()) QueueLocked(now, stamp + summary + "\r\n");
        }
        // A full file queue drops the whole text, and this call writes nothing.
        if (m_Writer.QueueFullLocked()) return;
        size_t start = 0;
        // Pieces are not trimmed: "a\nb\n" queues "a", "b" and an empty stamped line, and "a\r\nb"
        // keeps the CR in "a\r".
        for (;;) {
            const size_t lf = text.find('\n', start);
            if (lf == std::string::npos) {
                QueueLocked(now, stamp + text.substr(start) + "\r\n");
                break;
            }
            QueueLocked(now, stamp + text.substr(start, lf - start) + "\r\n");
            start = lf + 1;
        }
        waiting = m_Writer.QueueLengthLocked();
    }
    // The length is taken under the lock but the writing runs outside it, so other callers are not
    // held while the file is written.
    m_Writer.WriteIfUncached(waiting);
}

void TMemoLog::FlushLog() { m_Writer.FlushLog(); }

void TMemoLog::MemoTimerHandler(JexTimer* /*sender*/) {
    {
        Guard guard(m_Writer.QueueLock());
        // With nothing waiting, the tick ends here and the timer stays enabled.
        if (m_MemoQueue.empty()) return;
    }
    // The timer is paused while the view is updated and is set again at the end from LogToMemo.
    if (m_MemoTimer) m_MemoTimer->SetEnabled(false);
    std::deque<std::string> taken;
    {
        Guard guard(m_Writer.QueueLock());
        // The swap holds the lock only briefly; new entries go into the now empty queue for the
        // next tick.
        taken.swap(m_MemoQueue);
    }
    while (taken.size() > kMaxShownPerTick) taken.pop_front();
    // Errors from the view are swallowed so that the timer is always set again below.
    try {
        if (MemoLogView* view = m_View.load()) {
            // The memo is cleared before a batch, not trimmed: with DisplayLines 1000, a memo of
            // 999 lines takes up to 150 more (1149) and is cleared on the next tick.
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
    // The writer supplies its keys in order; the memo's two keys go in after LogToFile, and every
    // value is written as text.
    std::vector<std::pair<std::string, std::string>> texts = m_Writer.SettingTexts();
    // The memo's two keys follow LogToFile.
    const auto logToFile = std::find_if(texts.begin(), texts.end(),
                                        [](const auto& text) { return text.first == "LogToFile"; });
    texts.insert(logToFile + 1, {{"LogToMemo", m_LogToMemo ? "1" : "0"},
                                 {"DisplayLines", IntToStr(m_DisplayLines)}});
    const JexIniFile ini(fileName);
    for (const auto& [key, value] : texts) ini.WriteString(section, key, value);
}

void TMemoLog::LoadFromIni(const std::string& fileName, const std::string& section) {
    // A missing file leaves every setting as it is.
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
    // A missing or invalid LogFileTime falls back to the current time from the logger's clock.
    JexDateTime fileTime = m_Writer.Now();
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
    // LogLevel is cut to a byte, so 300 becomes 44.
    SetLogLevel(static_cast<int8_t>(static_cast<uint8_t>(integer("LogLevel", 3))));
    SetLogCache(flag("LogCache", true));
    SetOutofDateDays(integer("OutofDateDays", 7));
    SetDeleteOutofDateFiles(flag("DeleteOutofDateFiles", false));
    // A missing key keeps the current link string.
    SetAppendLinkString(ini.ReadString(section, "AppendLinkString", GetAppendLinkString()));
    SetCreateDirByYear(flag("CreateDirByYear", false));
    SetCreateDirByMonth(flag("CreateDirByMonth", false));
    SetCreateDirByDay(flag("CreateDirByDay", false));
    SetRepeatLogFilter(flag("RepeatLogFilter", false));
    // Loaded after the append type and file time; its setter closes an open file and forms the
    // current file name anew.
    SetLogFileName(ini.ReadString(section, "LogFilename", ""));
    // Turning the memo on here also enables the timer, when there is one.
    SetLogToMemo(flag("LogToMemo", true));
    SetDisplayLines(integer("DisplayLines", 1000));
    SetVirodEzodow(flag("VirodEzodow", false));
}

// ---------------------------------------------------------------------------------------------
// The file

void TMemoLog::OpenLogFile() { m_Writer.OpenLogFile(); }
void TMemoLog::CloseLogFile() { m_Writer.CloseLogFile(); }
void TMemoLog::WriteLogAction() { m_Writer.WriteLogAction(); }
void TMemoLog::CheckFileNameChange(const LogData& entry) { m_Writer.CheckFileNameChange(entry); }
void TMemoLog::DecreaseFileSize(int incoming) { m_Writer.DecreaseFileSize(incoming); }

// ---------------------------------------------------------------------------------------------
// Worker

MemoLogThread::MemoLogThread(TMemoLog* owner) : LogWriterThread(owner->m_Writer) {}

// Finish is called here, before the base class's destructor runs.
MemoLogThread::~MemoLogThread() { Finish(); }

// The purge and its DeleteOutofDateFiles and OutofDateDays conditions belong to the writer.
void MemoLogThread::PurgeFolder(const std::string& path) { Writer().PurgeOutofDateFiles(path); }
