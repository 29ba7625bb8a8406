/*
 * Runs an MX PLC device on a shared PlcDeviceCore. It picks the adapter by link type and gives the
 * core its settings, request queues and cycle timer, passing itself to RunCycle for the
 * MX-specific steps. Open starts the core, opens a status bus named after the server and device,
 * clears the cycle-time history and only then starts the cycle. A write pass writes each queued
 * block request alone and gathers single-word requests into one random write. Cycle times are kept
 * in a bounded list under cycleTimesLock_, and their average goes out with every status message.
 */
#include "devices/JexOstrelDeviceMx.h"

#include "common/StringUtils.h"
#include "devices/JexMxActAJ71E71TCP.h"
#include "devices/JexMxActAJ71QE71TCP.h"
#include "devices/JexMxActCCBD.h"
#include "devices/JexMxActEasyIF.h"
#include "devices/JexMxActMnetGBD.h"
#include "devices/JexMxActMnetHBD.h"
#include "devices/JexMxActQJ71E71TCP.h"
#include "server/OstrelBusMessages.h"

#include <numeric>

namespace {

// One timeout set shared by every MX device and created on first use; ClassTimeouts returns this
// same object.
PlcClassTimeouts& MxTimeouts() {
    static PlcClassTimeouts timeouts;
    return timeouts;
}

// The area table handed to the core, built once on the first call.
const PlcAreaTable& MxAreas() {
    static const PlcAreaTable areas = {
        {"A", {false, false}},  {"B", {true, true}},   {"CC", {false, true}}, {"CN", {false, false}},
        {"CS", {false, true}},  {"D", {false, false}}, {"L", {false, true}},  {"M", {false, true}},
        {"R", {false, false}},  {"S", {false, true}},  {"V", {false, false}}, {"W", {true, false}},
        {"X", {true, true}},    {"Y", {true, true}},   {"Z", {false, false}}, {"ZR", {false, false}},
        {"WW", {true, false}},  {"WR", {true, false}},
    };
    return areas;
}

// The status item is built from the update-with-cycle-time template, and SendDeviceStatus fills in
// a copy of it for each message.
JexXmlItem StatusTemplate() {
    JexXmlItem item;
    item.SetXmlText(ostrel::DeviceStatusUpdateWithCycleTimeTemplateText());
    return item;
}

} // namespace

JexOstrelDeviceMx::JexOstrelDeviceMx() : JexOstrelDeviceMx(Seams{}) {}

// blockBuffer_ holds kBufferWords words, the space that WriteBlock and WriteBitBlock fill before
// each block write.
JexOstrelDeviceMx::JexOstrelDeviceMx(Seams seams)
    : core_(std::move(seams), &CreateAdapter, MxTimeouts(), MxAreas()), statusTemplate_(StatusTemplate()),
      blockBuffer_(PlcDeviceCore<JexMxPlcControl>::kBufferWords) {}

JexOstrelDeviceMx::~JexOstrelDeviceMx() {
    // Shutdown runs in the destructor body, so every member still exists while the core stops.
    core_.Shutdown();
}

// Link types are compared exactly, so a lowercase or unknown name gives nullptr.
std::unique_ptr<JexMxPlcControl> JexOstrelDeviceMx::CreateAdapter(const std::string& linkType) {
    if (linkType == "EASYIF") return std::make_unique<JexMxActEasyIF>();
    if (linkType == "QJ71E71") return std::make_unique<JexMxActQJ71E71TCP>();
    if (linkType == "AJ71QE71") return std::make_unique<JexMxActAJ71QE71TCP>();
    if (linkType == "AJ71E71") return std::make_unique<JexMxActAJ71E71TCP>();
    if (linkType == "MNETH") return std::make_unique<JexMxActMnetHBD>();
    if (linkType == "MNETG") return std::make_unique<JexMxActMnetGBD>();
    if (linkType == "CC") return std::make_unique<JexMxActCCBD>();
    return nullptr;
}

const PlcClassTimeouts& JexOstrelDeviceMx::ClassTimeouts() { return MxTimeouts(); }

void JexOstrelDeviceMx::Open(const std::string& iniPath, const std::string& xmlPath) {
    // When BeginOpen or OpenComponent reports failure, no bus is opened and no cycle is started.
    if (!core_.BeginOpen(iniPath, xmlPath, kIntervalWhenZero)) return;
    if (!core_.OpenComponent()) return;

    const PlcDeviceSettings& settings = core_.Settings();
    statusBus_ = std::make_unique<JexMmfEventBusProvider>();
    // The names are upper-cased, so settings that differ only in case give the same bus id.
    statusBus_->SetMmfEventId(ostrel::DeviceBusId(UpperCase(settings.ServerName), UpperCase(settings.DeviceName)));
    statusBus_->SetMaster(false);
    statusBus_->Open();
    {
        // The history is cleared under the lock because CycleDone and GetAverageCycleTime change
        // and read it under the same lock.
        std::lock_guard<std::mutex> guard(cycleTimesLock_);
        cycleTimes_.clear();
    }

    // The cycle starts after the bus exists; SendDeviceStatus drops any status sent before that.
    core_.StartCycle([this](JexTimer* sender) { OnCycleTimer(sender); });
    // A simulator reports itself connected at once with no warning, and its average is 0 unless a
    // cycle has already finished.
    if (settings.Simulator) SendDeviceStatus(true, false, GetAverageCycleTime());
}

void JexOstrelDeviceMx::Stop() { core_.Stop(); }

void JexOstrelDeviceMx::Restart() { core_.Restart(); }

void JexOstrelDeviceMx::HandlePortSetRequest(JexOstrelDevice*, JexOstrelUpdateMap& requests) {
    core_.QueuePortSet(requests);
}

void JexOstrelDeviceMx::HandleBinarySetRequest(JexOstrelDevice*, int Port, const uint8_t* Data, int WordLength) {
    core_.QueueBinarySet(Port, Data, WordLength);
}

void JexOstrelDeviceMx::HandleBinaryGetRequest(JexOstrelDevice*, int Index) { core_.QueueBinaryGet(Index); }

// --- The cycle ---

void JexOstrelDeviceMx::OnCycleTimer(JexTimer* Sender) { core_.RunCycle(Sender, *this); }

void JexOstrelDeviceMx::PeriodicStatus(int64_t now) {
    // Status goes out at most once every kStatusIntervalMs, and the tick is moved before sending.
    if (core_.Since(now, core_.lastStatusTick) < kStatusIntervalMs) return;
    core_.lastStatusTick = now;
    SendDeviceStatus(core_.connected, core_.warning, GetAverageCycleTime());
}

// With no adapter for the link type, the device is reported as not connected.
void JexOstrelDeviceMx::NoAdapter() { core_.connected = false; }

void JexOstrelDeviceMx::ReadPasses() {
    ProcessDeviceBlocks();
    ReadBackBlocks();
}

void JexOstrelDeviceMx::OpenLink(JexTimer* cycleTimer) {
    PlcDeviceCore<JexMxPlcControl>& d = core_;
    // Nothing more happens when OpenAdapter returns false.
    if (!d.OpenAdapter(cycleTimer)) return;
    d.lastCycleTick = d.Now();
    SendDeviceStatus(d.connected, d.warning, GetAverageCycleTime());
    if (d.connected) {
        d.readErrorActive = false;
        // After a good open, the read-error state is cleared and its clock restarted; a failed
        // open pauses the device for kFailedOpenPauseMs.
        d.readErrorSince = d.Now();
    } else {
        d.Pause(kFailedOpenPauseMs);
    }
}

void JexOstrelDeviceMx::WritePass(int64_t& elapsed) {
    PlcDeviceCore<JexMxPlcControl>& d = core_;
    // All queued writes are taken at once; writes.order fixes the sequence of blocks and single
    // words by port.
    PlcRequestQueue::Writes writes = d.TakeWrites();
    std::string deviceList;
    std::vector<std::pair<int, int>> written; // the single-port requests of the random write
    for (const int port : writes.order) {
        if (const auto block = writes.blocks.find(port); block != writes.blocks.end()) {
            const int32_t code = WriteBlock(port, block->second, elapsed);
            // The word count is two bytes a word, and it is reported done whether or not the write
            // succeeded.
            d.NoteBlockDone(port, block->second.size() / 2);
            writes.blocks.erase(block);
            // A failed request is dropped alone; the rest of the pass is still written.
            d.warning = code != 0;
            if (code != 0) d.Log("Write PLC Data Error (WriteDeviceBlock)! RetCode=" + IntToStr(code), 3);
            // If the pass is cut short, the remaining blocks go to NoteBlocksDone and the single
            // words gathered so far are not written.
            if (d.PassCut()) {
                d.NoteBlocksDone(writes.blocks);
                return;
            }
        }
        if (const auto word = writes.words.find(port); word != writes.words.end()) {
            const PortData data = Port(port);
            // Ports not marked Used are dropped without any write.
            if (data.Used) {
                deviceList += data.DeviceAddress + "\n";
                // Element i of wordBuffer pairs with the i-th name in deviceList.
                d.wordBuffer[written.size()] = word->second;
                written.emplace_back(port, word->second);
            }
            writes.words.erase(word);
        }
    }
    if (deviceList.empty()) return;
    // Drops the last '\n', so "D100\nD101\n" becomes "D100\nD101", one name per value.
    deviceList.pop_back();
    int64_t took = 0;
    const auto count = static_cast<int32_t>(written.size());
    const int32_t code =
        d.Timed([&] { return d.plc->WriteDeviceRandom(count, d.wordBuffer.data(), deviceList); }, &took);
    // elapsed ends up holding the random write's time, replacing any block time set earlier in the
    // pass.
    elapsed = took;
    // Random writes are measured against T2, while block writes use T1.
    if (took > d.Timeouts().T2)
        d.LogTimeout("Write PLC Data Timeout T2 (WriteDeviceRandom)! string=", deviceList, took, false);
    d.StoreErrorCode(code);
    d.warning = code != 0;
    if (code != 0) d.Log("Write PLC Data Error (WriteDeviceRandom)! RetCode=" + IntToStr(code), 3);
    // Only a successful random write marks its ports as written.
    if (code == 0) d.NoteWritten(written);
}

int32_t JexOstrelDeviceMx::WriteBlock(int port, const std::string& bytes, int64_t& elapsed) {
    PlcDeviceCore<JexMxPlcControl>& d = core_;
    const PortData first = Port(port);
    // A block whose ports the block file maps elsewhere than the words after the first port's
    // would write PLC words that are not its ports'.
    if (!d.PortMap().IsOutputRun(port, static_cast<int>(bytes.size() / 2))) return -1;
    // Bit ports are sent with the same bytes to WriteBitBlock, which packs them 16 to a word.
    if (first.IsBit) return WriteBitBlock(first, bytes, elapsed);
    const size_t words = bytes.size() / 2;
    for (size_t i = 0; i < words; ++i) blockBuffer_[i] = PlcRequestQueue::Word(bytes, i);
    int64_t took = 0;
    const int32_t code = d.Timed(
        [&] { return d.plc->WriteDeviceBlock(static_cast<int32_t>(words), blockBuffer_.data(), first.DeviceAddress); },
        &took);
    elapsed = took;
    if (took > d.Timeouts().T1) d.LogTimeout("Write PLC Data Timeout T1 (WriteDeviceBlock)! Port=", IntToStr(port), took);
    // The code is stored in the core and returned; WritePass sets the warning from it.
    d.StoreErrorCode(code);
    return code;
}

// Bit 0 of each value is one bit from the first port's bit address on, 16 to a PLC word (the
// first value in the least significant bit). Whole words go by one block write; bits that do
// not fill a last word go as single bit points, so that no bit the request does not name is
// written.
int32_t JexOstrelDeviceMx::WriteBitBlock(const PortData& first, const std::string& bytes, int64_t& elapsed) {
    PlcDeviceCore<JexMxPlcControl>& d = core_;
    const size_t bits = bytes.size() / 2;
    // A request must start on a word boundary and hold whole bytes of bits: address 32 with 24
    // bits passes, while address 35, or 20 bits, gives -1.
    if (first.Address % 16 != 0 || bits % 8 != 0) return -1;
    // For 24 bits this is one full word, and the other 8 bits go as single points.
    const size_t fullWords = bits / 16;
    // Each call replaces elapsed, so after both writes it holds the last write's time.
    auto timed = [&](auto call) {
        int64_t took = 0;
        const int32_t code = d.Timed(call, &took);
        elapsed = took;
        if (took > d.Timeouts().T1)
            d.LogTimeout("Write PLC Data Timeout T1 (WriteDeviceBlock)! Port=", IntToStr(first.PortNo), took);
        d.StoreErrorCode(code);
        return code;
    };

    if (fullWords > 0) {
        for (size_t w = 0; w < fullWords; ++w) {
            int32_t word = 0;
            // Bit 0 of value 16w+b goes to bit b of word w.
            for (size_t b = 0; b < 16; ++b) word |= (PlcRequestQueue::Word(bytes, 16 * w + b) & 1) << b;
            blockBuffer_[w] = word;
        }
        const int32_t code = timed([&] {
            return d.plc->WriteDeviceBlock(static_cast<int32_t>(fullWords), blockBuffer_.data(), first.DeviceAddress);
        });
        // A failing word write returns before any single point is written.
        if (code != 0) return code;
    }
    const size_t rest = bits - 16 * fullWords;
    if (rest == 0) return 0;
    std::string points;
    // The remainder is always under 16, so 16 slots are enough.
    int32_t values[16];
    for (size_t i = 0; i < rest; ++i) {
        const size_t bit = 16 * fullWords + i;
        // In the 24-bit example from address 32, bits 16-23 become single points at addresses
        // 48-55.
        points += PlcDeviceText(first.Area, first.Address + static_cast<int64_t>(bit), first.IsHex) + "\n";
        values[i] = PlcRequestQueue::Word(bytes, bit) & 1;
    }
    points.pop_back();
    return timed([&] { return d.plc->WriteDeviceRandom(static_cast<int32_t>(rest), values, points); });
}

void JexOstrelDeviceMx::ProcessDeviceBlocks() { core_.ProcessDeviceBlocks(); }

void JexOstrelDeviceMx::ReadBackBlocks() { core_.ReadBackBlocks(true); }

void JexOstrelDeviceMx::CycleDone(int64_t cycleStart) {
    // A clock that went backwards counts as 0 ms.
    const int64_t took = core_.Now() - cycleStart;
    std::lock_guard<std::mutex> guard(cycleTimesLock_);
    // Only the last kCycleTimesKept times are kept, with the oldest dropped first.
    cycleTimes_.push_back(took > 0 ? static_cast<int>(took) : 0);
    while (cycleTimes_.size() > kCycleTimesKept) cycleTimes_.pop_front();
}

int JexOstrelDeviceMx::GetAverageCycleTime() {
    std::lock_guard<std::mutex> guard(cycleTimesLock_);
    if (cycleTimes_.empty()) return 0;
    // The sum is kept in int64 and divided in integers: 10, 11 and 12 give 11, 10 and 11 give 10,
    // and an empty list gives 0.
    return static_cast<int>(std::accumulate(cycleTimes_.begin(), cycleTimes_.end(), int64_t{0}) /
                            static_cast<int64_t>(cycleTimes_.size()));
}

void JexOstrelDeviceMx::SendDeviceStatus(bool connected, bool warning, int cycleTime) {
    JexOstrelDevice* component = core_.Component();
    // Nothing is sent before Open creates the bus, or while the core has no component.
    if (!component || !statusBus_) return;
    // The component's own status is updated before the bus message is sent.
    component->UpdateStatus(connected, warning);
    JexXmlItem status = statusTemplate_;
    status.Item("DeviceId").SetU4Value(static_cast<uint32_t>(core_.Settings().DeviceId));
    status.Item("IsConnected").SetU4Value(connected ? 1 : 0);
    status.Item("IsWarning").SetU4Value(warning ? 1 : 0);
    status.Item("CycleTime").SetU4Value(static_cast<uint32_t>(cycleTime));
    statusBus_->SendMessage(core_.Settings().DeviceName, ostrel::kDeviceStatusUpdate, status);
}
