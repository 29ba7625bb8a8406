#include "devices/PlcDeviceCore.h"

#include "common/StringUtils.h"
#include "devices/JexMxPlcControl.h"
#include "devices/JexOmronPlcControl.h"
#include "platform/Tick.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

namespace {

// The read call of each adapter interface.
int32_t ReadWords(JexMxPlcControl& plc, int32_t count, int32_t* buffer, const std::string& device) {
    return plc.ReadDeviceBlock(count, buffer, device);
}
int32_t ReadWords(JexOmronPlcControl& plc, int32_t count, int32_t* buffer, const std::string& device) {
    return plc.ReadArea(count, buffer, device);
}

// PLC words of a block's read: one per port, or 16 ports to a word in a bit area, from the
// word boundary at or before its first port.
int32_t WordsOf(const PlcBlockData& block) {
    return block.IsBit ? (block.ReadSkip + block.Extension - 1) / 16 + 1 : block.Extension;
}

// The device text a block's read begins at.
const std::string& ReadTextOf(const PlcBlockData& block) {
    return block.ReadAddress.empty() ? block.DeviceAddress : block.ReadAddress;
}

// Stores values of consecutive ports, walking the map once instead of searching it per port.
// Only ports of the table are kept: no other can be published.
class ValueWriter {
public:
    ValueWriter(std::map<int, int>& values, int64_t firstPort)
        : values_(values), at_(values.lower_bound(static_cast<int>(std::max<int64_t>(firstPort, 0)))) {}
    void Put(int64_t port, int value) {
        if (port < 0 || port >= PlcPortMap::kPortCount) return;
        const int key = static_cast<int>(port);
        while (at_ != values_.end() && at_->first < key) ++at_;
        if (at_ != values_.end() && at_->first == key)
            at_->second = value;
        else
            at_ = values_.emplace_hint(at_, key, value);
        ++at_;
    }

private:
    std::map<int, int>& values_;
    std::map<int, int>::iterator at_;
};

} // namespace

template <class Control>
PlcDeviceCore<Control>::PlcDeviceCore(Seams seams, AdapterFactory classAdapters, PlcClassTimeouts& timeouts,
                                      const PlcAreaTable& areas)
    : wordBuffer(kBufferWords), seams_(std::move(seams)),
      outage_([this](const std::string& logName, const std::string& text, int level) { Send(logName, text, level); }),
      timeouts_(timeouts), areas_(areas),
      sleeper_(seams_.sleeper ? seams_.sleeper : std::make_shared<PlcSteadySleeper>()) {
    if (!seams_.makeAdapter) seams_.makeAdapter = std::move(classAdapters);
}

template <class Control>
PlcDeviceCore<Control>::~PlcDeviceCore() {
    Shutdown();
}

// --- Open, Stop, Restart, destruction ---

template <class Control>
bool PlcDeviceCore<Control>::BeginOpen(const std::string& iniPath, const std::string& xmlPath, int intervalWhenZero) {
    if (opened_.exchange(true)) return false;
    iniPath_ = iniPath;
    xmlPath_ = xmlPath;
    settings_ = ReadPlcDeviceSettings(iniPath, intervalWhenZero, timeouts_);
    portMap_.Load(xmlPath, areas_, portValues_);
    // Made before the device component, whose handlers wake it; it runs nothing while off.
    if (!seams_.manualCycle) timer_ = std::make_unique<JexTimer>();
    return true;
}

template <class Control>
bool PlcDeviceCore<Control>::OpenComponent() {
    component_ = std::make_unique<JexOstrelDevice>();
    component_->SetServerName(settings_.ServerName);
    component_->SetDeviceId(settings_.DeviceId);
    component_->SetDeviceName(settings_.DeviceName);
    component_->SetOnBinaryGetRequest([this](JexOstrelDevice*, int index) { QueueBinaryGet(index); });
    component_->SetOnBinarySetRequest([this](JexOstrelDevice*, int port, const uint8_t* data, int wordLength) {
        QueueBinarySet(port, data, wordLength);
    });
    component_->SetOnPortSetRequest([this](JexOstrelDevice*, JexOstrelUpdateMap& requests) { QueuePortSet(requests); });
    component_->Open();
    return !component_->BusTaken();
}

template <class Control>
void PlcDeviceCore<Control>::StartCycle(std::function<void(JexTimer*)> cycle) {
    cycleEnabled_ = true;
    if (!timer_) return;
    timer_->SetInterval(settings_.Interval);
    timer_->SetOnTimer(std::move(cycle));
    timer_->SetEnabled(true);
}

template <class Control>
void PlcDeviceCore<Control>::Stop() {
    connected = false;
    stopRequested = true;
    sleeper_->Close();
    WakeCycle();
}

template <class Control>
void PlcDeviceCore<Control>::Restart() {
    connected = false;
    plcOpen = false;
    sleeper_->Interrupt();
    WakeCycle();
}

template <class Control>
void PlcDeviceCore<Control>::Shutdown() {
    if (shutDown_.exchange(true)) return;
    // From here every request taken reaches the queue, and none is taken that the closed
    // handlers would turn away.
    if (component_) component_->StopTaking();
    Stop();
    // Only a cycle that finds the link opened reaches its stop step; give it a moment then.
    if (timer_ && plcOpen && !settings_.Simulator && Attached()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (!stopped && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate_.Close();
    timer_.reset();
    // Nobody else uses the adapter any more: one the cycle left open is closed here.
    CloseAdapter();
    GiveBackWritten();
    component_.reset();
}

// Requests the equipment took stay taken in the table until a read completes them; left so,
// the device's next program would write them again, after the equipment may have acted on
// them already (a command it clears, say). Those still waiting in the queue were never
// written: the next program takes them.
template <class Control>
void PlcDeviceCore<Control>::GiveBackWritten() {
    if (!component_) return;
    // Single requests never written stay taken: the next program takes them. Blocks never
    // written go with this program.
    NoteBlocksDone(TakeWrites().blocks);
    if (written_.empty()) return;
    component_->ReleaseWritten(written_);
}

// --- Handlers ---

template <class Control>
void PlcDeviceCore<Control>::QueuePortSet(const JexOstrelUpdateMap& requests) {
    const ostrel::HandlerGate::Pass pass(gate_);
    if (!pass) return;
    if (settings_.Simulator) {
        std::lock_guard<std::mutex> guard(valuesLock_);
        for (const auto& [port, value] : requests) portValues_[port] = value;
    } else {
        // Kept while the link is down or being reopened; dropped only once no link can come.
        if (stopRequested || noAdapter_) return;
        queue_.AddWords(requests);
    }
    WakeCycle();
}

template <class Control>
void PlcDeviceCore<Control>::QueueBinarySet(int port, const uint8_t* data, int wordLength) {
    const ostrel::HandlerGate::Pass pass(gate_);
    if (!pass) return;
    // The buffers end at the last port of the table.
    const bool inTable = port >= 0 && port < PlcPortMap::kPortCount;
    if (!inTable || wordLength < 1 || wordLength > PlcPortMap::kPortCount - port || data == nullptr) {
        Log("Binary Set Request dropped! Port=" + IntToStr(port) + " WordLength=" + IntToStr(wordLength), 3);
        return;
    }
    if (settings_.Simulator) {
        std::lock_guard<std::mutex> guard(valuesLock_);
        for (int i = 0; i < wordLength; ++i) portValues_[port + i] = data[2 * i] | data[2 * i + 1] << 8;
    } else {
        if (stopRequested || noAdapter_) {
            NoteBlockDone(port, static_cast<size_t>(wordLength)); // dropped: no link can come
            return;
        }
        // A single-port request taken before the block was asked must not overwrite it.
        queue_.AddBlock(port, std::string(reinterpret_cast<const char*>(data), 2 * static_cast<size_t>(wordLength)),
                        [this](int taken) { return component_ && component_->BlockAskedSinceTake(taken); });
    }
    WakeCycle();
}

template <class Control>
void PlcDeviceCore<Control>::QueueBinaryGet(int port) {
    const ostrel::HandlerGate::Pass pass(gate_);
    if (!pass) return;
    if (port < 0 || port >= PlcPortMap::kPortCount) return;
    const PlcPortData& data = portMap_.Port(port);
    const auto& blocks = portMap_.Blocks();
    const auto block = blocks.find(data.DeviceAddress);
    // Only a block that starts at the port: another port of a block may share its device text
    // with the first address of a different block. A simulator reads nothing.
    if (!settings_.Simulator && block != blocks.end() && block->second.PortNo == port) {
        queue_.AddRead(block->second);
    } else if ((data.WriteOnly || !data.Used) && component_) {
        // A readable port's next publication completes the read; none ever shows a write-only
        // port or one of no block, so those complete now.
        component_->CompleteBlockRead(port);
    }
    if (!settings_.Simulator) WakeCycle();
}

template <class Control>
void PlcDeviceCore<Control>::WakeCycle() {
    ++wakes_;
    if (timer_) timer_->SetEvent();
}

// --- Cycle steps ---

template <class Control>
int64_t PlcDeviceCore<Control>::Now() {
    return static_cast<int64_t>(platform::GetTickCount64Bit());
}

template <class Control>
int64_t PlcDeviceCore<Control>::Since(int64_t now, int64_t& tick) {
    const int64_t elapsed = now - tick;
    if (elapsed < 0) tick = 0;
    return elapsed;
}

template <class Control>
void PlcDeviceCore<Control>::PublishSimulation() {
    std::map<int, int> values;
    {
        std::lock_guard<std::mutex> guard(valuesLock_);
        values = portValues_;
    }
    if (component_) component_->SetPortValueMap(values);
}

template <class Control>
bool PlcDeviceCore<Control>::Attached() const {
    return component_ && component_->GetAttached();
}

template <class Control>
std::optional<int32_t> PlcDeviceCore<Control>::OpenAdapter(JexTimer* cycleTimer) {
    CloseAdapter();
    plc = seams_.makeAdapter(settings_.LinkType);
    if (!plc) {
        noAdapter_ = true;
        NoteBlocksDone(queue_.TakeWrites().blocks);
        DisableCycle(cycleTimer, false);
        return std::nullopt;
    }
    if constexpr (std::is_same_v<Control, JexOmronPlcControl>) {
        // The adapter's own setup line repeats with every attempt too.
        plc->SetLog([this](const std::string& logName, const std::string& text, int level) {
            outage_.Line(logName, text, level, text, Now());
        });
    }
    plc->Setup(iniPath_, settings_.LinkType);
    Log("Opening PLC: " + settings_.LinkType, 5);
    const int32_t code = plc->Open();
    StoreErrorCode(code);
    if (code != 0) outage_.LinkDown(Now());
    Log("Error Code: " + IntToStr(code), 5);
    if (code == 0 && !HasReadableBlocks()) outage_.LinkUp(settings_.logName, settings_.DeviceName, Now());
    connected = code == 0;
    plcOpen = true;
    return code;
}

template <class Control>
void PlcDeviceCore<Control>::StopLink(JexTimer* cycleTimer) {
    CloseAdapter();
    stopped = true;
    DisableCycle(cycleTimer, true);
}

template <class Control>
void PlcDeviceCore<Control>::ReopenWhenDown(int64_t now) {
    // A wrapped tick count counts from 0, so the link is not left down for 49 days.
    if (Since(now, lastCycleTick) > timeouts_.T5) plcOpen = false;
}

template <class Control>
void PlcDeviceCore<Control>::PauseAfterQuickWrite(int64_t elapsed) {
    if (elapsed < kQuickWriteMs) Pause(kPauseBeforeReadsMs);
}

template <class Control>
void PlcDeviceCore<Control>::ProcessDeviceBlocks() {
    bool allRead = true;
    for (const auto& [text, block] : portMap_.Blocks()) {
        if (block.WriteOnly) continue;
        if (!plc) return;
        if (stopRequested) {
            allRead = false;
            break;
        }
        int64_t took = 0;
        const int32_t code = Timed([&, &block = block] { return ReadWords(*plc, WordsOf(block), wordBuffer.data(), ReadTextOf(block)); }, &took);
        if (code != 0) {
            allRead = false;
            outage_.LinkDown(Now());
        }
        if (took > timeouts_.T3) LogTimeout("Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=", IntToStr(block.PortNo), took);
        StoreErrorCode(code);
        if (code == 0) {
            if (readErrorActive) {
                readErrorActive = false;
                readErrorSince = Now();
            }
            warning = false;
            Decode(block, portValues_);
            continue;
        }
        if (!readErrorActive) {
            readErrorActive = true;
            readErrorSince = Now();
            warning = true;
            LogReadError(code);
            continue;
        }
        const int64_t failing = Since(Now(), readErrorSince);
        if (failing < timeouts_.T4) {
            warning = true;
            LogReadError(code);
            continue;
        }
        connected = false;
        static const std::string t4 = "Read PLC Data Find Error Timeout T4 (ProcessDeviceBlocks) goto re-connect! Time=";
        Log(t4 + Int64ToStr(failing), 3, t4);
        const int afterValue = timeouts_.T4AfterValue;
        if (afterValue >= 0) {
            Log("Re-set PLC Data to default value! Value=" + IntToStr(afterValue), 3);
            ResetValues(afterValue);
        }
        break;
    }
    // Every block read: the link works (again).
    if (allRead && HasReadableBlocks()) outage_.LinkUp(settings_.logName, settings_.DeviceName, Now());
    if (component_) component_->SetPortValueMap(portValues_);
}

template <class Control>
void PlcDeviceCore<Control>::ReadBackBlocks(bool withT3) {
    if (stopRequested || !queue_.HasReads()) return;
    const std::map<std::string, PlcBlockData> reads = queue_.TakeReads();
    std::map<int, int> values;
    for (const auto& [text, block] : reads) {
        if (!plc) return;
        if (stopRequested) break;
        int64_t took = 0;
        const int32_t code = Timed([&, &block = block] { return ReadWords(*plc, WordsOf(block), wordBuffer.data(), ReadTextOf(block)); }, &took);
        if (withT3 && took > timeouts_.T3)
            LogTimeout("Read PLC Data Timeout T3 (ReadDeviceBlock)! Port=", IntToStr(block.PortNo), took);
        StoreErrorCode(code);
        if (code == 0) {
            warning = false;
            Decode(block, values);
        } else {
            outage_.LinkDown(Now());
            warning = true;
            LogReadError(code);
        }
    }
    if (component_) component_->SetPortValueMap(values);
}

template <class Control>
void PlcDeviceCore<Control>::Decode(const PlcBlockData& block, std::map<int, int>& values) const {
    const int64_t first = block.PortNo;
    ValueWriter writer(values, first);
    if (!block.IsBit) {
        for (int i = 0; i < block.Extension; ++i) writer.Put(first + i, wordBuffer[static_cast<size_t>(i)] & 0xFFFF);
        return;
    }
    // Bit i of the read is port i - ReadSkip.
    for (int64_t i = block.ReadSkip; i < int64_t{block.ReadSkip} + block.Extension; ++i) {
        const int32_t word = wordBuffer[static_cast<size_t>(i / 16)];
        writer.Put(first + i - block.ReadSkip, (word >> (i % 16)) & 1);
    }
}

template <class Control>
void PlcDeviceCore<Control>::ResetValues(int value) {
    for (const auto& [text, block] : portMap_.Blocks()) {
        const int portValue = block.IsBit ? (value != 0 ? 1 : 0) : value;
        ValueWriter writer(portValues_, block.PortNo);
        for (int k = 0; k < block.Extension; ++k) writer.Put(int64_t{block.PortNo} + k, portValue);
    }
}

template <class Control>
void PlcDeviceCore<Control>::StoreErrorCode(int32_t code) {
    if (component_) component_->SetErrorCode(code);
}

template <class Control>
void PlcDeviceCore<Control>::Log(const std::string& text, int level, const std::string& key) const {
    outage_.Line(settings_.logName, text, level, key.empty() ? text : key, Now());
}

template <class Control>
void PlcDeviceCore<Control>::Send(const std::string& logName, const std::string& text, int level) const {
    if (seams_.log)
        seams_.log(logName, text, level);
    else
        DebugCenterLog(logName, text, level);
}

template <class Control>
void PlcDeviceCore<Control>::LogTimeout(const char* what, const std::string& detail, int64_t took,
                                        bool detailInKey) const {
    Log(what + detail + " Time=" + Int64ToStr(took), 3, detailInKey ? what + detail : std::string(what));
}

template <class Control>
bool PlcDeviceCore<Control>::HasReadableBlocks() const {
    for (const auto& [text, block] : portMap_.Blocks())
        if (!block.WriteOnly) return true;
    return false;
}

template <class Control>
void PlcDeviceCore<Control>::LogReadError(int32_t code) const {
    Log("Read PLC Data Error (ReadDeviceBlock)! RetCode=" + IntToStr(code), 3);
}

template <class Control>
void PlcDeviceCore<Control>::DisableCycle(JexTimer* cycleTimer, bool clearHandler) {
    cycleEnabled_ = false;
    if (!cycleTimer) return;
    cycleTimer->SetEnabled(false);
    if (clearHandler) cycleTimer->SetOnTimer(nullptr);
}

template <class Control>
void PlcDeviceCore<Control>::CloseAdapter() {
    if (!plc) return;
    try {
        plc->Close();
    } catch (...) {
    }
    plc.reset();
}

template class PlcDeviceCore<JexMxPlcControl>;
template class PlcDeviceCore<JexOmronPlcControl>;
