/*
 * Wraps a JexFileLog in a platform component. Each setter stores its value in its own field and
 * passes it on to the inner logger when one exists. At design time no logger is created, so the
 * setters only record values and every write, save and load returns at once. The write, save and
 * load methods and the destructor catch whatever the inner logger throws, so logging calls never
 * raise to the caller.
 */
#include "common/TFileLog.h"

TFileLog::TFileLog(platform::Component* owner) : platform::Component(owner) {
    // The logger must exist before the setters below run, so that each default reaches it as well
    // as the field.
    if (!Designing()) m_Log = std::make_unique<JexFileLog>();
    SetLogFileSize(0);
    SetLogFileTimePeriod(60);
    SetEraseLines(100);
    SetOutofDateDays(7);
    SetDeleteOutofDateFiles(false);
    SetKeepLogOpen(false);
    SetLogDate(true);
    SetLogTime(true);
    SetLogMSecs(true);
    SetLogToFile(true);
    SetLogCache(true);
    SetLogNameAppendType(atNone);
    SetLogLevel(3);
    // The file time starts at the moment of construction, and its setter passes it on with the
    // milliseconds zeroed.
    SetLogFileTime(Now());
    SetAppendLinkString("_");
    SetCreateDirByYear(false);
    SetCreateDirByMonth(false);
    SetCreateDirByDay(false);
    SetRepeatLogFilter(false);
    SetVirodEzodow(false);
}

TFileLog::~TFileLog() {
    try {
        // Destroying the logger inside try keeps an exception from leaving the destructor, where
        // it would end the program.
        m_Log.reset();
    } catch (...) {
    }
}

void TFileLog::SetLogFileSize(int value) {
    m_LogFileSize = value;
    if (m_Log) m_Log->SetLogFileSize(value);
}

void TFileLog::SetLogFileTimePeriod(int value) {
    m_LogFileTimePeriod = value;
    if (m_Log) m_Log->SetLogFileTimePeriod(value);
}

void TFileLog::SetEraseLines(int value) {
    m_EraseLines = value;
    if (m_Log) m_Log->SetEraseLines(value);
}

void TFileLog::SetOutofDateDays(int value) {
    m_OutofDateDays = value;
    if (m_Log) m_Log->SetOutofDateDays(value);
}

void TFileLog::SetDeleteOutofDateFiles(bool value) {
    m_DeleteOutofDateFiles = value;
    if (m_Log) m_Log->SetDeleteOutofDateFiles(value);
}

void TFileLog::SetKeepLogOpen(bool value) {
    m_KeepLogOpen = value;
    if (m_Log) m_Log->SetKeepLogOpen(value);
}

void TFileLog::SetLogDate(bool value) {
    m_LogDate = value;
    if (m_Log) m_Log->SetLogDate(value);
}

void TFileLog::SetLogTime(bool value) {
    m_LogTime = value;
    if (m_Log) m_Log->SetLogTime(value);
}

void TFileLog::SetLogMSecs(bool value) {
    m_LogMSecs = value;
    if (m_Log) m_Log->SetLogMSecs(value);
}

void TFileLog::SetLogToFile(bool value) {
    m_LogToFile = value;
    if (m_Log) m_Log->SetLogToFile(value);
}

void TFileLog::SetLogCache(bool value) {
    m_LogCache = value;
    if (m_Log) m_Log->SetLogCache(value);
}

void TFileLog::SetLogFilename(const std::string& value) {
    m_LogFilename = value;
    // The name reaches the logger through BuildFileName, while the field keeps the name exactly as
    // given.
    if (m_Log) m_Log->BuildFileName(value);
}

void TFileLog::SetLogNameAppendType(TLogNameAppendType value) {
    m_LogNameAppendType = value;
    if (m_Log) m_Log->SetLogNameAppendType(value);
}

void TFileLog::SetLogLevel(int value) {
    m_LogLevel = value;
    if (m_Log) m_Log->SetLogLevel(value);
}

void TFileLog::SetLogFileTime(const JexDateTime& value) {
    m_LogFileTime = value;
    if (!m_Log) return;
    // Only the inner logger sees the whole-second time; m_LogFileTime keeps the milliseconds as
    // set.
    JexDateTime wholeSecond = value;
    wholeSecond.SetMilliseconds(0);
    m_Log->SetLogFileTime(wholeSecond);
}

void TFileLog::SetAppendLinkString(const std::string& value) {
    m_AppendLinkString = value;
    if (m_Log) m_Log->SetAppendLinkString(value);
}

void TFileLog::SetCreateDirByYear(bool value) {
    m_CreateDirByYear = value;
    if (m_Log) m_Log->SetCreateDirByYear(value);
}

void TFileLog::SetCreateDirByMonth(bool value) {
    m_CreateDirByMonth = value;
    if (m_Log) m_Log->SetCreateDirByMonth(value);
}

void TFileLog::SetCreateDirByDay(bool value) {
    m_CreateDirByDay = value;
    if (m_Log) m_Log->SetCreateDirByDay(value);
}

void TFileLog::SetRepeatLogFilter(bool value) {
    m_RepeatLogFilter = value;
    if (m_Log) m_Log->SetRepeatLogFilter(value);
}

void TFileLog::SetVirodEzodow(bool value) {
    m_VirodEzodow = value;
    if (m_Log) m_Log->SetVirodEzodow(value);
}

void TFileLog::SetLogHeader(const std::string& value) {
    m_LogHeader = value;
    if (m_Log) m_Log->SetLogHeader(value);
}

void TFileLog::WriteLog(const std::string& text, int level) {
    if (!m_Log) return;
    // A failed write is dropped, and the caller gets no sign of it.
    try {
        m_Log->WriteLog(text, level);
    } catch (...) {
    }
}

void TFileLog::WriteLog(const std::string& text, JexFileLogLevel level) {
    if (!m_Log) return;
    try {
        m_Log->WriteLog(text, level);
    } catch (...) {
    }
}

void TFileLog::WriteLog(const std::vector<std::string>& lines, int level) {
    if (!m_Log) return;
    try {
        m_Log->WriteLog(lines, level);
    } catch (...) {
    }
}

void TFileLog::WriteLog(const std::list<std::string>& lines, int level) {
    if (!m_Log) return;
    try {
        // The list is copied into a vector for the logger's vector overload, so each line is
        // passed on in list order.
        m_Log->WriteLog(std::vector<std::string>(lines.begin(), lines.end()), level);
    } catch (...) {
    }
}

void TFileLog::SaveToIni(const std::string& fileName, const std::string& section) {
    if (!m_Log) return;
    try {
        m_Log->SaveSettings(fileName, section);
    } catch (...) {
    }
}

void TFileLog::LoadFromIni(const std::string& fileName, const std::string& section) {
    if (!m_Log) return;
    try {
        // Loaded values reach only the inner logger; the component's own fields keep their earlier
        // values.
        m_Log->LoadSettings(fileName, section);
    } catch (...) {
    }
}
