#pragma once
// The file logger as a component: published properties with defaults, each handed to the
// logger's setter of the same name (LogFilename to BuildFileName). A property reads back the
// value last assigned to the component, not the logger's (possibly bounded) value. A component
// in the design state has no logger: it only stores its properties, and writing and the
// settings file do nothing.
#include "common/JexDateTime.h"
#include "common/JexFileLog.h"
#include "common/LogNameAppendType.h"
#include "platform/Component.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class TFileLog : public platform::Component {
public:
    // A component takes the design state from its owner.
    explicit TFileLog(platform::Component* owner = nullptr);
    ~TFileLog() override;

    int GetLogFileSize() const { return m_LogFileSize; }
    void SetLogFileSize(int value);
    int GetLogFileTimePeriod() const { return m_LogFileTimePeriod; }
    void SetLogFileTimePeriod(int value);
    int GetEraseLines() const { return m_EraseLines; }
    void SetEraseLines(int value);
    int GetOutofDateDays() const { return m_OutofDateDays; }
    void SetOutofDateDays(int value);
    bool GetDeleteOutofDateFiles() const { return m_DeleteOutofDateFiles; }
    void SetDeleteOutofDateFiles(bool value);
    bool GetKeepLogOpen() const { return m_KeepLogOpen; }
    void SetKeepLogOpen(bool value);
    bool GetLogDate() const { return m_LogDate; }
    void SetLogDate(bool value);
    bool GetLogTime() const { return m_LogTime; }
    void SetLogTime(bool value);
    bool GetLogMSecs() const { return m_LogMSecs; }
    void SetLogMSecs(bool value);
    bool GetLogToFile() const { return m_LogToFile; }
    void SetLogToFile(bool value);
    bool GetLogCache() const { return m_LogCache; }
    void SetLogCache(bool value);
    const std::string& GetLogFilename() const { return m_LogFilename; }
    void SetLogFilename(const std::string& value);
    TLogNameAppendType GetLogNameAppendType() const { return m_LogNameAppendType; }
    void SetLogNameAppendType(TLogNameAppendType value);
    int GetLogLevel() const { return m_LogLevel; }
    void SetLogLevel(int value);
    // Handed to the logger to the whole second; the logger takes its time of day.
    const JexDateTime& GetLogFileTime() const { return m_LogFileTime; }
    void SetLogFileTime(const JexDateTime& value);
    const std::string& GetAppendLinkString() const { return m_AppendLinkString; }
    void SetAppendLinkString(const std::string& value);
    bool GetCreateDirByYear() const { return m_CreateDirByYear; }
    void SetCreateDirByYear(bool value);
    bool GetCreateDirByMonth() const { return m_CreateDirByMonth; }
    void SetCreateDirByMonth(bool value);
    bool GetCreateDirByDay() const { return m_CreateDirByDay; }
    void SetCreateDirByDay(bool value);
    bool GetRepeatLogFilter() const { return m_RepeatLogFilter; }
    void SetRepeatLogFilter(bool value);
    bool GetVirodEzodow() const { return m_VirodEzodow; }
    void SetVirodEzodow(bool value);
    const std::string& GetLogHeader() const { return m_LogHeader; }
    void SetLogHeader(const std::string& value);

    void WriteLog(const std::string& text, int level);
    void WriteLog(const std::string& text, JexFileLogLevel level);
    void WriteLog(const std::vector<std::string>& lines, int level);
    void WriteLog(const std::list<std::string>& lines, int level);
    void SaveToIni(const std::string& fileName, const std::string& section);
    void LoadFromIni(const std::string& fileName, const std::string& section);

private:
    std::unique_ptr<JexFileLog> m_Log;

    int m_LogFileSize = 0;
    int m_LogFileTimePeriod = 60;
    int m_EraseLines = 100;
    int m_OutofDateDays = 7;
    bool m_DeleteOutofDateFiles = false;
    bool m_KeepLogOpen = false;
    bool m_LogDate = true;
    bool m_LogTime = true;
    bool m_LogMSecs = true;
    bool m_LogToFile = true;
    bool m_LogCache = true;
    std::string m_LogFilename;
    TLogNameAppendType m_LogNameAppendType = atNone;
    int m_LogLevel = 3;
    JexDateTime m_LogFileTime;
    std::string m_AppendLinkString;
    bool m_CreateDirByYear = false;
    bool m_CreateDirByMonth = false;
    bool m_CreateDirByDay = false;
    bool m_RepeatLogFilter = false;
    bool m_VirodEzodow = false;
    std::string m_LogHeader;
};
