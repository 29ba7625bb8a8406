/*
 * Implements the OMRON device on top of PlcDeviceCore, which runs the life cycle, the handlers and
 * the read passes. This file supplies the class's shared time-outs, its area table, its adapter
 * factory and its own write pass. As a friend, the core's RunCycle calls back into the private
 * steps here (OpenLink, PeriodicStatus, WritePass, ReadPasses). Requests reach the core's queue
 * through the handlers and are taken off it only by WritePass.
 */
#include "devices/JexOstrelDeviceOmron.h"

#include "common/StringUtils.h"
#include "devices/JexOmronC.h"
#include "devices/JexOmronCS1.h"
#include "devices/JexOmronCV.h"

#include <climits>

namespace {

// One set shared by every OMRON device; each Open reads its settings into it, so the device opened
// last sets it for all.
PlcClassTimeouts& OmronTimeouts() {
    static PlcClassTimeouts timeouts;
    return timeouts;
}

const PlcAreaTable& OmronAreas() {
    // Built once, on first use; every name gets the same PlcArea entry.
    static const PlcAreaTable areas = [] {
        PlcAreaTable table;
        for (const char* area : {"CIO", "DM", "WR", "E0DM", "E1DM", "E2DM", "E3DM", "E4DM", "E5DM", "E6DM", "E7DM",
                                 "A", "AR", "CNT", "G", "HR", "LR", "TIM", "TIMCNT"})
            table[area] = PlcArea{false, false};
        return table;
    }();
    return areas;
}

// The adapters take 32-bit word addresses; one past that range stays at its end, which no
// PLC area has, instead of wrapping onto a real word.
int32_t WordAddress(int64_t address) {
    // Example: 2147483648 becomes 2147483647, not -2147483648.
    return address > INT32_MAX ? INT32_MAX : static_cast<int32_t>(address);
}

} // namespace

// Empty seams make the core fall back to CreateAdapter and a steady sleeper.
JexOstrelDeviceOmron::JexOstrelDeviceOmron() : JexOstrelDeviceOmron(Seams{}) {}

JexOstrelDeviceOmron::JexOstrelDeviceOmron(Seams seams)
    : core_(std::move(seams), &CreateAdapter, OmronTimeouts(), OmronAreas()) {}

JexOstrelDeviceOmron::~JexOstrelDeviceOmron() {
    // Runs while this object is still whole, because the timer's handler calls OnCycleTimer on it;
    // the core's own destructor then finds shutdown done.
    core_.Shutdown();
}

std::unique_ptr<JexOmronPlcControl> JexOstrelDeviceOmron::CreateAdapter(const std::string& linkType) {
    if (linkType == "C") return std::make_unique<JexOmronC>();
    if (linkType == "CS1") return std::make_unique<JexOmronCS1>();
    if (linkType == "CV") return std::make_unique<JexOmronCV>();
    return nullptr;
}

const PlcClassTimeouts& JexOstrelDeviceOmron::ClassTimeouts() { return OmronTimeouts(); }

void JexOstrelDeviceOmron::Open(const std::string& iniPath, const std::string& xmlPath) {
    // A second Open returns here, and a device whose bus is taken never starts its cycle.
    if (!core_.BeginOpen(iniPath, xmlPath, kIntervalWhenZero)) return;
    if (!core_.OpenComponent()) return;
    core_.StartCycle([this](JexTimer* sender) { OnCycleTimer(sender); });
    // The cycle opens no link for a simulator, so connected is reported at once.
    if (core_.Settings().Simulator) core_.Component()->UpdateStatus(true, false);
}

void JexOstrelDeviceOmron::Stop() { core_.Stop(); }

void JexOstrelDeviceOmron::Restart() { core_.Restart(); }

void JexOstrelDeviceOmron::HandlePortSetRequest(JexOstrelDevice*, JexOstrelUpdateMap& requests) {
    core_.QueuePortSet(requests);
}

void JexOstrelDeviceOmron::HandleBinarySetRequest(JexOstrelDevice*, int Port, const uint8_t* Data, int WordLength) {
    core_.QueueBinarySet(Port, Data, WordLength);
}

void JexOstrelDeviceOmron::HandleBinaryGetRequest(JexOstrelDevice*, int Index) { core_.QueueBinaryGet(Index); }

// --- The cycle ---

void JexOstrelDeviceOmron::OnCycleTimer(JexTimer* Sender) { core_.RunCycle(Sender, *this); }

void JexOstrelDeviceOmron::PeriodicStatus(int64_t now) {
    // Example: with the last status at 10000, a cycle at 40000 sends nothing (30000 is not more),
    // while one at 40001 sends. A tick that went backwards resets the last status tick to 0.
    if (core_.Since(now, core_.lastStatusTick) <= kStatusIntervalMs) return;
    core_.lastStatusTick = now;
    UpdateStatus();
}

void JexOstrelDeviceOmron::ReadPasses() {
    ProcessDeviceBlocks();
    ReadBackBlocks();
}

// Unlike the MX device: no pause after a failed open, and neither the link's clock nor the
// read-error run starts again here.
void JexOstrelDeviceOmron::OpenLink(JexTimer* cycleTimer) {
    // A code, success or failure, means an open was tried, so the status goes out at every
    // attempt; no adapter gives no code and no status.
    if (core_.OpenAdapter(cycleTimer)) UpdateStatus();
}

void JexOstrelDeviceOmron::UpdateStatus() {
    if (JexOstrelDevice* component = core_.Component()) component->UpdateStatus(core_.connected, core_.warning);
}

void JexOstrelDeviceOmron::WritePass(int64_t& elapsed) {
    PlcDeviceCore<JexOmronPlcControl>& d = core_;
    PlcRequestQueue::Writes writes = d.TakeWrites();
    JexOmronAreaWords groups;
    std::vector<std::pair<int, int>> written; // the single-port requests of the random write
    for (const int port : writes.order) {
        if (const auto block = writes.blocks.find(port); block != writes.blocks.end()) {
            const PortData first = Port(port);
            // A block for a bit port or an unmapped port is written nowhere and sets no warning,
            // but it is still marked done below.
            if (first.Used && !first.IsBit) {
                const std::string& bytes = block->second;
                const size_t words = bytes.size() / 2;
                int32_t code = -1;
                // A block whose ports the block file maps elsewhere than the words after the
                // first port's would write PLC words that are not its ports'.
                if (d.PortMap().IsOutputRun(port, static_cast<int>(words))) {
                    // Packs two bytes per word into the shared buffer; 6 bytes give 3 words.
                    for (size_t i = 0; i < words; ++i) d.wordBuffer[i] = PlcRequestQueue::Word(bytes, i);
                    int64_t took = 0;
                    code = d.Timed(
                        [&] { return d.plc->WriteArea(static_cast<int32_t>(words), d.wordBuffer.data(), first.DeviceAddress); },
                        &took);
                    // Only the last write's time is kept, and the core's pause check uses it.
                    elapsed = took;
                    if (took > d.Timeouts().T1)
                        d.LogTimeout("Write PLC Data Timeout T1 (WriteDeviceBlock)! Port=", IntToStr(port), took);
                    d.StoreErrorCode(code);
                }
                d.warning = code != 0;
                if (code != 0) d.Log("Write PLC Data Error (WriteDeviceBlock)! RetCode=" + IntToStr(code), 3);
            }
            // Marked done whether written, refused or failed, so no block request stays pending.
            d.NoteBlockDone(port, block->second.size() / 2);
            writes.blocks.erase(block);
            // The blocks left are marked done, and the single-port requests of this pass get no
            // random write.
            if (d.PassCut()) {
                d.NoteBlocksDone(writes.blocks);
                return;
            }
        }
        if (const auto word = writes.words.find(port); word != writes.words.end()) {
            const PortData data = Port(port);
            if (data.Used) {
                // A later request for the same area and address replaces the earlier value.
                groups[data.Area][WordAddress(data.Address)] = word->second;
                written.emplace_back(port, word->second);
            }
            writes.words.erase(word);
        }
    }
    // No mapped single-port request: elapsed keeps the last block write's time.
    if (groups.empty()) return;
    int64_t took = 0;
    const int32_t code = d.Timed([&] { return d.plc->WriteRandom(groups); }, &took);
    elapsed = took;
    if (took > d.Timeouts().T2) d.LogTimeout("Write PLC Data Timeout T2 (WriteDeviceRandom)! ", "", took);
    d.StoreErrorCode(code);
    d.warning = code != 0;
    if (code != 0) d.Log("Write PLC Data Error (WriteDeviceRandom)! RetCode=" + IntToStr(code), 3);
    // Only a successful write records its ports, for GiveBackWritten to release at shutdown.
    if (code == 0) d.NoteWritten(written);
}

void JexOstrelDeviceOmron::ProcessDeviceBlocks() { core_.ProcessDeviceBlocks(); }

// false: these reads log no T3 time-out.
void JexOstrelDeviceOmron::ReadBackBlocks() { core_.ReadBackBlocks(false); }
