#pragma once
// The log function every part of the system writes its log lines through, and the logger that
// carries a line to the external log viewer. A line goes out as one log-viewer record together
// with the running program's file name; nothing is written to disk and nothing waits for the
// viewer beyond 500 ms: without a viewer the line is lost. (Route 1's first line also waits
// while another process creates the shared block under its mutex.)
//
// The logger knows three routes to the viewer:
//   0 (and any value but 1 and 2)  the viewer found by its window class and title (the log
//                                  function's route);
//   1  the viewer whose window handle is published in the shared block
//      "Global\_JEX_DEBUG_CENTER_MMF_FILE_" (first 4 bytes, little-endian);
//   2  a send-only byte bus with id "JexDebugCenter", channel "JexDebugCenter", message "Log".
#include "common/JexMutex.h"
#include "platform/SharedMemory.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Route 2's end of the byte bus: a send-only provider with MmfEventId "JexDebugCenter" and
// Master true, opened when it is made. SendMessage may throw; the logger then drops it.
class DebugCenterBusSender {
public:
    virtual ~DebugCenterBusSender() = default;
    virtual void SendMessage(const std::string& channelId, const std::string& messageId,
                             const unsigned char* buffer, int length) = 0;
};

// Makes route 2's bus end. A factory may give null (the line is then dropped); the default one
// always gives an end, which, when it could not be opened, drops what it is given.
using DebugCenterBusFactory = std::unique_ptr<DebugCenterBusSender> (*)();

// Route 2's bus end over the byte bus with the given id (the logger's own: kBusId).
std::unique_ptr<DebugCenterBusSender> MakeDebugCenterBusSender(const std::string& busId);

class MmfJexDebugCenterLogger {
public:
    static constexpr const char* kBlockName = "Global\\_JEX_DEBUG_CENTER_MMF_FILE_";
    static constexpr const char* kMutexName = "Global\\_JEX_DEBUG_CENTER_MMF_FILE_MUTEX_";
    static constexpr const char* kBusId = "JexDebugCenter";
    static constexpr const char* kBusChannelId = "JexDebugCenter";
    static constexpr const char* kBusMessageId = "Log";
    static constexpr size_t kBlockSize = 10;

    // The names are those of route 1's shared block and its creation mutex; tests give their own.
    explicit MmfJexDebugCenterLogger(const std::string& blockName = kBlockName,
                                     const std::string& mutexName = kMutexName);
    ~MmfJexDebugCenterLogger();
    MmfJexDebugCenterLogger(const MmfJexDebugCenterLogger&) = delete;
    MmfJexDebugCenterLogger& operator=(const MmfJexDebugCenterLogger&) = delete;

    // Builds one record and delivers it by the route. Never throws, reports nothing.
    void Send(std::string source, std::string logName, uint8_t level, std::string text, int route);

    // Route 2's bus end is made through this factory. The default one is where the byte bus is
    // plugged in; tests install their own. A null factory restores the default. Returns the
    // previous factory.
    static DebugCenterBusFactory SetBusFactory(DebugCenterBusFactory factory);

private:
    void SendByBus(const unsigned char* record, size_t length);
    void SendByPublishedHandle(const unsigned char* record, size_t length);

    std::string blockName_;
    std::string mutexName_;
    // Route 2: made at first use, dropped when a send throws.
    std::mutex busLock_;
    std::shared_ptr<DebugCenterBusSender> bus_;
    // Route 1: the block is made at first use; the named mutex guards its creation between
    // processes, the lock between this logger's threads.
    std::mutex blockLock_;
    std::unique_ptr<JexMutex> mutex_;
    platform::SharedMemory block_;
};

// Passes its arguments to the logger that does the sending.
void SendDebugCenterLog(std::string source, std::string logName, uint8_t level, std::string text,
                        int route);

// The log function: sends one line, with the running program's file name (fixed by the first
// call), to the viewer found by class and title. Only the low 8 bits of level go out.
void DebugCenterLog(const std::string& logName, const std::string& text, int level);
// The same for C strings; a null pointer counts as an empty text.
void DebugCenterLog(const char* logName, const char* text, int level);
