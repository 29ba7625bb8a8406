#pragma once
// Shared by the tests of the in-process MX and OMRON devices: a fake link adapter of each kind
// (scripted results, recorded calls, reads served from a fake memory, calls that take time on
// the fake tick), a sleeper that only advances the fake tick, a log recorder, the device files
// written through the configuration store, and the server's side of a device: its port table,
// a client's view of it and the server's end of the device bus.
#include "common/JexIniFile.h"
#include "config/GlobalServerName.h"
#include "config/MainFormConfig.h"
#include "devices/JexMxPlcControl.h"
#include "devices/JexOmronPlcControl.h"
#include "devices/JexOstrelDeviceMx.h"
#include "devices/JexOstrelDeviceOmron.h"
#include "devices/PlcCycleSleeper.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelPortTable.h"
#include "tests/server/OstrelAccessTestKit.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace devicetest {

using namespace std::chrono_literals;

// --- Fake adapters ---

struct PlcCall {
    PlcCall(std::string op_, std::string device_ = {}, int32_t count_ = 0, std::vector<int32_t> values_ = {},
            JexOmronAreaWords groups_ = {})
        : op(std::move(op_)), device(std::move(device_)), count(count_), values(std::move(values_)),
          groups(std::move(groups_)) {}

    std::string op;       // Setup Open Close Read WriteBlock WriteRandom (MX) WriteArea (OMRON) Delete
    std::string device;   // device text or list; Setup: the section
    int32_t count = 0;
    std::vector<int32_t> values;  // the values written
    JexOmronAreaWords groups;     // OMRON WriteRandom

    bool operator==(const PlcCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PlcCall& call) {
    out << call.op << "(" << call.count << ", " << testing::PrintToString(call.values) << ", \"" << call.device << "\"";
    if (!call.groups.empty()) out << ", " << testing::PrintToString(call.groups);
    return out << ")";
}

// What the fake adapters of one test share; it outlives the adapters the device deletes.
class FakePlc {
public:
    explicit FakePlc(testsupport::FakeTick* tick = nullptr) : tick_(tick) {}

    // The results the next calls of op return, in order; then `fallback` (0 unless set).
    void Script(const std::string& op, std::vector<int32_t> results) {
        std::lock_guard<std::mutex> guard(lock_);
        auto& queue = scripted_[op];
        queue.insert(queue.end(), results.begin(), results.end());
    }
    void SetResult(const std::string& op, int32_t result) {
        std::lock_guard<std::mutex> guard(lock_);
        fallback_[op] = result;
    }
    // The words a successful read starting at device returns (the rest of the block reads 0).
    void SetWords(const std::string& device, std::vector<int32_t> words) {
        std::lock_guard<std::mutex> guard(lock_);
        memory_[device] = std::move(words);
    }
    // Each call of op takes ms on the fake tick.
    void SetDuration(const std::string& op, uint32_t ms) {
        std::lock_guard<std::mutex> guard(lock_);
        durations_[op] = ms;
    }
    // Runs action once, during the next call of op (as the owner's thread would meanwhile).
    void During(const std::string& op, std::function<void()> action) {
        std::lock_guard<std::mutex> guard(lock_);
        during_[op] = std::move(action);
    }

    std::vector<PlcCall> Calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    std::vector<PlcCall> Calls(const std::string& op) const {
        std::vector<PlcCall> some;
        for (const PlcCall& call : Calls())
            if (call.op == op) some.push_back(call);
        return some;
    }
    std::vector<PlcCall> Calls(std::initializer_list<const char*> ops) const {
        std::vector<PlcCall> some;
        for (const PlcCall& call : Calls())
            for (const char* op : ops)
                if (call.op == op) some.push_back(call);
        return some;
    }
    std::vector<std::string> Ops() const {
        std::vector<std::string> ops;
        for (const PlcCall& call : Calls()) ops.push_back(call.op);
        return ops;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    int Live() const { return live_; }

    // Records the call, lets its time pass and returns its result; a successful read fills
    // buffer from the fake memory.
    int32_t Call(PlcCall call, int32_t* readBuffer = nullptr) {
        int32_t result = 0;
        uint32_t duration = 0;
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (auto d = during_.find(call.op); d != during_.end()) {
                action = std::move(d->second);
                during_.erase(d);
            }
            auto& queue = scripted_[call.op];
            if (!queue.empty()) {
                result = queue.front();
                queue.pop_front();
            } else if (auto f = fallback_.find(call.op); f != fallback_.end()) {
                result = f->second;
            }
            duration = durations_[call.op];
            if (readBuffer && result == 0) {
                const std::vector<int32_t>& words = memory_[call.device];
                for (int32_t i = 0; i < call.count; ++i)
                    readBuffer[i] = static_cast<size_t>(i) < words.size() ? words[static_cast<size_t>(i)] : 0;
            }
            calls_.push_back(std::move(call));
        }
        if (action) action();
        if (tick_ && duration) tick_->Advance(duration);
        return result;
    }
    void Made() { ++live_; }
    void Deleted() {
        --live_;
        Call({"Delete"});
    }

private:
    testsupport::FakeTick* tick_;
    mutable std::mutex lock_;
    std::map<std::string, std::deque<int32_t>> scripted_;
    std::map<std::string, int32_t> fallback_;
    std::map<std::string, std::vector<int32_t>> memory_;
    std::map<std::string, uint32_t> durations_;
    std::map<std::string, std::function<void()>> during_;
    std::vector<PlcCall> calls_;
    std::atomic<int> live_{0};
};

class FakeMxPlc : public JexMxPlcControl {
public:
    explicit FakeMxPlc(std::shared_ptr<FakePlc> plc) : plc_(std::move(plc)) { plc_->Made(); }
    ~FakeMxPlc() override { plc_->Deleted(); }
    void Setup(const std::string&, const std::string& section) override { plc_->Call({"Setup", section}); }
    int32_t Open() override { return plc_->Call({"Open"}); }
    int32_t Close() override { return plc_->Call({"Close"}); }
    int32_t ReadDeviceBlock(int32_t count, int32_t* buffer, const std::string& device) override {
        return plc_->Call({"Read", device, count}, buffer);
    }
    int32_t WriteDeviceBlock(int32_t count, int32_t* buffer, const std::string& device) override {
        return plc_->Call({"WriteBlock", device, count, std::vector<int32_t>(buffer, buffer + count)});
    }
    int32_t WriteDeviceRandom(int32_t count, int32_t* buffer, const std::string& deviceList) override {
        return plc_->Call({"WriteRandom", deviceList, count, std::vector<int32_t>(buffer, buffer + count)});
    }

private:
    std::shared_ptr<FakePlc> plc_;
};

class FakeOmronPlc : public JexOmronPlcControl {
public:
    explicit FakeOmronPlc(std::shared_ptr<FakePlc> plc) : plc_(std::move(plc)) { plc_->Made(); }
    ~FakeOmronPlc() override { plc_->Deleted(); }
    void Setup(const std::string&, const std::string& section) override { plc_->Call({"Setup", section}); }
    int32_t Open() override { return plc_->Call({"Open"}); }
    int32_t Close() override { return plc_->Call({"Close"}); }
    int32_t ReadArea(int32_t count, int32_t* buffer, const std::string& device) override {
        return plc_->Call({"Read", device, count}, buffer);
    }
    int32_t WriteArea(int32_t count, const int32_t* buffer, const std::string& device) override {
        return plc_->Call({"WriteArea", device, count, std::vector<int32_t>(buffer, buffer + count)});
    }
    int32_t WriteRandom(const JexOmronAreaWords& words) override {
        return plc_->Call({"WriteRandom", "", 0, {}, words});
    }

private:
    std::shared_ptr<FakePlc> plc_;
};

// A pause that takes no real time: it moves the fake tick (when given) and is recorded.
class FakeSleeper : public PlcCycleSleeper {
public:
    explicit FakeSleeper(testsupport::FakeTick* tick = nullptr) : tick_(tick) {}
    void Sleep(int ms) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            sleeps_.push_back(ms);
        }
        if (beforeSleep) beforeSleep();
        if (tick_ && !closed_) tick_->Advance(static_cast<uint32_t>(ms));
    }
    // Runs before the tick moves: the buses time their sends by the same tick, so a test lets
    // a message sent just before the pause arrive first.
    std::function<void()> beforeSleep;
    void Interrupt() override {}
    void Close() override { closed_ = true; }
    std::vector<int> Sleeps() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sleeps_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        sleeps_.clear();
    }

private:
    testsupport::FakeTick* tick_;
    mutable std::mutex lock_;
    std::vector<int> sleeps_;
    std::atomic<bool> closed_{false};
};

struct LogLine {
    std::string logName;
    std::string text;
    int level = 0;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.logName << " [" << line.level << "] " << line.text;
}

// A device's pass in which Stop comes during a call: the calls that pass makes.
struct StopCase {
    const char* name;
    const char* stopDuring;           // the call during which Stop comes
    std::vector<int32_t> blockWrites; // results of the block writes
    std::vector<std::string> ops;
};

inline void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class LogRecorder {
public:
    std::function<void(const std::string&, const std::string&, int)> Sink() {
        return [this](const std::string& logName, const std::string& text, int level) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back({logName, text, level});
        };
    }
    std::vector<LogLine> Lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const LogLine& line : Lines()) texts.push_back(line.text);
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

// Seams of a device run by hand against a fake adapter; a link type of the class's own table
// gets a fake, any other none.
template <class Device, class Fake>
typename Device::Seams FakeSeams(std::shared_ptr<FakePlc> plc, std::shared_ptr<PlcCycleSleeper> sleeper,
                                 LogRecorder& log) {
    typename Device::Seams seams;
    seams.makeAdapter = [plc](const std::string& linkType) -> decltype(Device::CreateAdapter(linkType)) {
        if (!Device::CreateAdapter(linkType)) return nullptr;
        return std::make_unique<Fake>(plc);
    };
    seams.sleeper = std::move(sleeper);
    seams.log = log.Sink();
    seams.manualCycle = true;
    return seams;
}

// --- Device files ---

struct Block {
    std::string area;
    int address;
    int port;
    int extension;
    bool input = false;
    bool writeOnly = false;
};

// The settings file ("<NAME>.ini") and block file ("<NAME>.xml") of one device in folder,
// written through the configuration store, with keys that only a hand sets added afterwards.
class DeviceFiles {
public:
    DeviceFiles(std::string folder, std::string serverName, std::string deviceName, std::string type, int deviceId)
        : folder_(std::move(folder)), serverName_(std::move(serverName)), deviceName_(std::move(deviceName)),
          type_(std::move(type)), deviceId_(deviceId) {
        data.LinkType = type_ == "MX" ? "EasyIF" : "CS1";
    }

    DeviceConfigData data;
    std::map<std::string, bool> mxAreaIsHex = {{"B", true}, {"W", true}, {"X", true}, {"Y", true}, {"WW", true}, {"WR", true}};

    std::string IniPath() const { return folder_ + deviceName_ + ".ini"; }
    std::string XmlPath() const { return folder_ + deviceName_ + ".xml"; }

    void Write(const std::vector<Block>& blocks, const std::map<std::string, std::map<std::string, std::string>>& byHand = {}) {
        MainFormConfig config;
        config.SetConfigFolder(folder_);
        config.mxAreaIsHex = mxAreaIsHex;
        config.deviceIdByName[deviceName_] = deviceId_;
        config.deviceTypeById[deviceId_] = type_;
        config.deviceConfigs[deviceName_] = data;
        const std::string previous = GlobalServerName;
        GlobalServerName = serverName_;
        config.SaveDeviceConfig();
        GlobalServerName = previous;
        std::map<int, MainFormConfig::DevicePortData> ranges;
        for (const Block& b : blocks) {
            MainFormConfig::DevicePortData range;
            range.DeviceName = deviceName_;
            range.DeviceType = type_;
            range.Area = b.area;
            range.DeviceId = deviceId_;
            range.PortNo = b.port;
            range.Extension = b.extension;
            range.IsInput = b.input;
            range.WriteOnly = b.writeOnly;
            range.Address = b.address;
            ranges[b.port] = range;
        }
        config.SaveBlockFile(deviceName_, type_, ranges);
        const JexIniFile ini(IniPath());
        for (const auto& [section, keys] : byHand)
            for (const auto& [key, value] : keys) ini.WriteString(section, key, value);
    }

private:
    std::string folder_;
    std::string serverName_;
    std::string deviceName_;
    std::string type_;
    int deviceId_;
};

// --- The server's side ---

// The port table with the device's ports (as the server makes it), a client's view of it, and
// the server's end of the device bus, which records every status the device sends.
class ServerSide {
public:
    ServerSide(const std::string& serverName, const std::string& deviceName, int deviceId,
               const std::vector<ostrel::TablePort>& ports)
        : bus(ostrel::DeviceBusId(serverName, deviceName), true) {
        created = table.Create(serverName, ports, false, false);
        table.CreatePortSetEvent();
        client.Attach(serverName);
        (void)deviceId;
    }

    // Every "DeviceStatusUpdate" so far: (IsConnected, IsWarning, CycleTime or -1).
    struct Status {
        int connected;
        int warning;
        int cycleTime;
        auto operator<=>(const Status&) const = default;
    };
    std::vector<Status> Statuses() const {
        std::vector<Status> statuses;
        for (accesstest::Received& message : bus.recorder.Messages()) {
            if (message.messageId != ostrel::kDeviceStatusUpdate) continue;
            JexXmlItem& body = message.body;
            const int cycleTime = body.ItemExists("CycleTime") ? int(ostrel::ReadU4Field(body, "CycleTime")) : -1;
            statuses.push_back({int(ostrel::ReadU4Field(body, "IsConnected")), int(ostrel::ReadU4Field(body, "IsWarning")),
                                cycleTime});
        }
        return statuses;
    }
    bool WaitStatuses(size_t count, std::chrono::milliseconds timeout = 5s) const {
        return testsupport::WaitUntil([&] { return Statuses().size() >= count; }, timeout);
    }

    bool created = false;
    ostrel::OstrelPortTable table;
    ostrel::OstrelPortTable client;
    accesstest::BusEnd bus;
};

inline std::ostream& operator<<(std::ostream& out, const ServerSide::Status& s) {
    return out << "{" << s.connected << "," << s.warning << "," << s.cycleTime << "}";
}

// Ports of the table for a device: each range as (first port, count, input).
inline std::vector<ostrel::TablePort> TablePorts(int deviceId, const std::vector<Block>& blocks) {
    std::vector<ostrel::TablePort> ports;
    for (const Block& b : blocks)
        for (int k = 0; k < b.extension; ++k)
            if (b.port + k >= 0 && b.port + k < 100000) ports.push_back({b.port + k, deviceId, b.input, b.writeOnly});
    std::sort(ports.begin(), ports.end(), [](auto& a, auto& b) { return a.port < b.port; });
    ports.erase(std::unique(ports.begin(), ports.end(), [](auto& a, auto& b) { return a.port == b.port; }), ports.end());
    return ports;
}

// Words as the bytes of a block request, low byte first.
using servertest::WordBytes;

inline const uint8_t* Bytes(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// --- A device run by hand ---

using Keys = std::map<std::string, std::map<std::string, std::string>>;

// A device of id kId with a fake adapter on the fake tick and the server's side beside it; the
// test calls the cycle.
template <class Device, class Fake>
class CycleFixture : public ::testing::Test {
protected:
    static constexpr int kId = 2;
    using Status = ServerSide::Status;
    using Multiset = std::multiset<Status>;

    explicit CycleFixture(const std::string& type)
        : deviceName(testsupport::UniqueName(type)), files(dir.Str() + "/", server, deviceName, type, kId) {}

    void Start(const std::vector<Block>& blocks, const Keys& byHand = {}) {
        files.Write(blocks, byHand);
        side = std::make_unique<ServerSide>(server, deviceName, kId, TablePorts(kId, blocks));
        ASSERT_TRUE(side->created);
        device = std::make_unique<Device>(FakeSeams<Device, Fake>(plc, sleeper, log));
        device->Open(files.IniPath(), files.XmlPath());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetAttached(); }, 3s));
    }
    // One cycle, gap ms of the tick after the previous one.
    void Cycle(uint32_t gap = 200) {
        tick.Advance(gap);
        device->OnCycleTimer(nullptr);
    }
    // The cycle that opens the link; what it did is forgotten.
    void Connect() {
        Cycle();
        ASSERT_TRUE(device->GetConnected());
        Forget();
    }
    void Forget() {
        plc->ClearCalls();
        log.Clear();
        sleeper->Clear();
    }
    void SetPorts(JexOstrelUpdateMap requests) { device->HandlePortSetRequest(nullptr, requests); }
    void SetBlock(int port, const std::vector<uint16_t>& words) {
        const std::string bytes = WordBytes(words);
        device->HandleBinarySetRequest(nullptr, port, Bytes(bytes), static_cast<int>(words.size()));
    }
    // The statuses so far. The MX device's two messages of a report come through two bus
    // components, so only which messages came is fixed, not their order.
    Multiset Reports() const {
        const std::vector<Status> statuses = side->Statuses();
        return Multiset(statuses.begin(), statuses.end());
    }
    LogLine Line(const std::string& text, int level = 3) const { return {server + "_" + deviceName, text, level}; }
    int Value(int port) const { return side->client.CurrentValue(port); }

    testsupport::FakeTick tick{1000000};
    testsupport::TempDir dir{"plc_cycle"};
    const std::string server = testsupport::UniqueName("SRV");
    const std::string deviceName;
    DeviceFiles files;
    std::shared_ptr<FakePlc> plc = std::make_shared<FakePlc>(&tick);
    std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>(&tick);
    LogRecorder log;
    std::unique_ptr<ServerSide> side;
    std::unique_ptr<Device> device;
};

} // namespace devicetest
