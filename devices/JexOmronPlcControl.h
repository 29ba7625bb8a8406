#pragma once
// What the in-process OMRON device asks of its PLC link: one interface over the three SYSMAC
// controls (C, CS1 and CV families). Every call comes from the device's cycle thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Words for WriteRandom: area name -> word address -> value, each written by the single-word
// setter of its area.
using JexOmronAreaWords = std::map<std::string, std::map<int32_t, int32_t>>;

class JexOmronPlcControl {
public:
    virtual ~JexOmronPlcControl() = default;
    // Keeps the settings file and its section (the link type); reads nothing yet.
    virtual void Setup(const std::string& iniPath, const std::string& section) = 0;
    // Configures and opens the link: 0, or a negative code.
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    // count words from the word a device text names ("DM" followed by its number, ...), one
    // word (0 to 65535) an element of buffer: 0, or a failure code.
    virtual int32_t ReadArea(int32_t count, int32_t* buffer, const std::string& device) = 0;
    virtual int32_t WriteArea(int32_t count, const int32_t* buffer, const std::string& device) = 0;
    virtual int32_t WriteRandom(const JexOmronAreaWords& words) = 0;

    // Where the adapter's own lines go (log name, text, level); by default the log function.
    using LogFunction = std::function<void(const std::string& logName, const std::string& text, int level)>;
    void SetLog(LogFunction log) { log_ = std::move(log); }

protected:
    void Log(const std::string& logName, const std::string& text, int level) const;

private:
    LogFunction log_;
};
