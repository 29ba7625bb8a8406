#include "server/JexOstrelClient.h"

#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "config/ConfigRules.h"
#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "transport/JexMmfEventBusProvider.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

namespace {

namespace pt = ostrel::port_table;

std::set<int> SingleBitMasks() {
    std::set<int> masks;
    for (int bit = 0; bit < 16; ++bit) masks.insert(1 << bit);
    return masks;
}

void SwapWordBytes(std::string& bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// The first direct child of a list item with that tag; null when there is none.
JexXmlItem* DirectChild(JexXmlItem& parent, const std::string& tag) {
    if (parent.GetType() != JexXmlItem::TypeL) return nullptr;
    for (int i = 0; i < parent.GetCount(); ++i)
        if (parent.GetItem(i).GetTagName() == tag) return &parent.GetItem(i);
    return nullptr;
}

} // namespace

JexOstrelClient::JexOstrelClient(platform::Component* owner)
    : platform::Component(owner), validBitMasks_(SingleBitMasks()), timer_(std::make_unique<JexTimer>(this)) {
    timer_->SetInterval(kConnectIntervalMs);
    timer_->SetOnTimer([this](JexTimer* sender) { Connect(sender); });
    if (!Designing()) bus_ = std::make_unique<JexMmfEventBusProvider>(this);
}

JexOstrelClient::~JexOstrelClient() {
    // The timer's handlers use the table and the bus: the timer stops first.
    alive_->store(false);
    timer_->SetEnabled(false);
    timer_.reset();
    bus_.reset();
    table_.Close();
}

std::string JexOstrelClient::GetServerName() const {
    std::lock_guard<std::mutex> guard(serverNameLock_);
    return serverName_;
}

void JexOstrelClient::SetServerName(const std::string& name) {
    std::lock_guard<std::mutex> guard(serverNameLock_);
    serverName_ = name;
}

void JexOstrelClient::LoadXmlFile(const std::string& path) {
    std::string text = ReadFileToString(path);
    if (text.empty()) return;
    std::lock_guard<JexCriticalSection> guard(lock_);
    xmlText_ = std::move(text);
}

// --- Opening and the timer ---

void JexOstrelClient::Open() {
    if (opened_.exchange(true)) return;
    ReadNamedPorts();
    if (bus_) {
        bus_->SetMmfEventId(ostrel::ServerBusId(UpperCase(GetServerName())));
        bus_->SetXmlText(ostrel::ClientMessageListText());
        bus_->SetMaster(true);
        bus_->Open();
        std::lock_guard<JexCriticalSection> guard(lock_);
        binarySetTemplate_ = bus_->LoadMessage(ostrel::kBinarySetRequest);
        binaryGetTemplate_ = bus_->LoadMessage(ostrel::kBinaryGetRequest);
    }
    timer_->SetEnabled(true);
    timer_->SetEvent();
    for (int round = 0; round < kOpenWaitRounds && !connected_; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenWaitStepMs));
}

bool JexOstrelClient::BusOpen() {
    if (!bus_ || !opened_) return false;
    // Without its end a block call would leave its ports marked for a request never sent.
    std::lock_guard<std::mutex> guard(busOpenLock_);
    if (!bus_->IsOpen()) bus_->Open();
    return bus_->IsOpen();
}

void JexOstrelClient::ReadNamedPorts() {
    std::lock_guard<JexCriticalSection> guard(lock_);
    JexXmlItem root;
    if (!xmlText_.empty()) root.SetXmlText(xmlText_);
    const std::pair<const char*, int> lists[] = {
        {"Bits", PortStringData::Bit}, {"Words", PortStringData::Word}, {"Strings", PortStringData::String}};
    for (const auto& [listName, type] : lists) {
        JexXmlItem* list = DirectChild(root, listName);
        if (list == nullptr || list->GetType() != JexXmlItem::TypeL) continue;
        for (int i = 0; i < list->GetCount(); ++i) {
            JexXmlItem& item = list->GetItem(i);
            PortStringData entry;
            entry.Name = item.GetAttribute("Name");
            entry.Type = type;
            entry.Port = config::ReadPortNo(item.GetAttribute("Port"));
            if (type == PortStringData::Bit) entry.Mask = StrToInt(item.GetAttribute("Mask"));
            if (type == PortStringData::String) {
                entry.WordLength = StrToInt(item.GetAttribute("WordLength"));
                entry.Swap = StrToInt(item.GetAttribute("Swap")) != 0;
            }
            // A later entry of the same name replaces the earlier one, across the lists.
            namedPorts_[entry.Name] = entry;
        }
    }
}

void JexOstrelClient::Connect(JexTimer* sender) {
    const std::string serverName = GetServerName();
    if (serverName.empty() || !opened_ || connected_) return;
    if (!table_.Attach(serverName)) return;
    connected_ = true;
    // Through the sender: timer_ is already empty while the timer is being destroyed.
    sender->SetOnTimer([this](JexTimer* timer) { ProcessOstrelClientEvents(timer); });
    sender->SetInterval(kEventsIntervalMs);
}

void JexOstrelClient::ProcessOstrelClientEvents(JexTimer*) {
    std::vector<int> completed;
    {
        std::lock_guard<JexCriticalSection> guard(lock_);
        if (pendingBlockReads_.empty()) return;
        if (!onBlockReadComplete_.Get()) {
            pendingBlockReads_.clear();
            return;
        }
        ostrel::OstrelPortTable::ScopedLock tableLock(table_);
        if (!tableLock) return;
        // The server went: no device serves these reads, and the restarted server's table,
        // zero-filled, would pass every one of them off as complete.
        if (table_.TornDownNow()) {
            pendingBlockReads_.clear();
            return;
        }
        const uint64_t now = platform::GetTickCount64Bit();
        const uint64_t tableStamp = table_.CreationStamp();
        for (auto it = pendingBlockReads_.begin(); it != pendingBlockReads_.end();) {
            // A server that restarted between two rounds (killed, or torn down and rebuilt at
            // once) left a table whose flags are all 0: its reads were never done.
            if (it->second.tableStamp != tableStamp) {
                it = pendingBlockReads_.erase(it);
                continue;
            }
            if (table_.SetFlag(it->first) == pt::kFlagIdle) {
                completed.push_back(it->first);
                it = pendingBlockReads_.erase(it);
                continue;
            }
            const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(it->second.since);
            if (elapsed < 0) {
                it->second.since = 0; // the tick count wrapped
            } else if (elapsed >= kBlockReadTimeoutMs) {
                it = pendingBlockReads_.erase(it);
                continue;
            }
            ++it;
        }
    }
    const std::shared_ptr<std::atomic<bool>> alive = alive_; // outlives a client its handler destroys
    for (int port : completed) {
        try {
            if (BlockReadTriggerCompleteEvent handler = onBlockReadComplete_.Get()) handler(this, port);
        } catch (...) {
        }
        if (!*alive) return;
    }
}

// --- Look-ups ---

std::optional<JexOstrelClient::PortStringData> JexOstrelClient::FindName(const std::string& name) const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    auto it = namedPorts_.find(name);
    if (it == namedPorts_.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, JexOstrelClient::PortStringData> JexOstrelClient::NamedPorts() const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return namedPorts_;
}

std::optional<JexOstrelClient::PortData> JexOstrelClient::FindPort(int port) const {
    if (!connected_) return std::nullopt;
    // While the server is gone its fill makes every descriptor read as configured: the ports
    // found at the attach stand for the layout then (they read the fill, the rest read 0).
    if (table_.TornDownNow()) {
        const ostrel::TablePort* attached = table_.FindPort(port);
        if (attached == nullptr) return std::nullopt;
        return PortData{attached->deviceId, attached->port, attached->isInput, attached->writeOnly};
    }
    // As the table holds it now: a client kept across a restart that added the port would
    // otherwise read 0 there, and have its sets dropped, for as long as it runs.
    const std::optional<ostrel::TablePort> found = table_.PortNow(port);
    if (!found) return std::nullopt;
    return PortData{found->deviceId, found->port, found->isInput, found->writeOnly};
}

std::optional<JexOstrelClient::PortData> JexOstrelClient::WritablePort(int port) const {
    if (disableOutput_ || !connected_ || !pt::IsValidPort(port)) return std::nullopt;
    std::optional<PortData> found = FindPort(port);
    if (!found || (found->IsInput && !table_.SimulationMode())) return std::nullopt;
    return found;
}

JexXmlItem JexOstrelClient::Template(const char* name) const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return std::string(name) == ostrel::kBinarySetRequest ? binarySetTemplate_ : binaryGetTemplate_;
}

// --- Single ports ---

int JexOstrelClient::GetPortValue(int port) const { return FindPort(port) ? table_.CurrentValue(port) : 0; }

int JexOstrelClient::GetBoolPortValue(int port) const { return GetPortValue(port) & 1; }

bool JexOstrelClient::GetBitMask(int port, int mask) const { return (GetPortValue(port) & mask) != 0; }

bool JexOstrelClient::GetBitIndex(int port, int index) const {
    if (index < 1 || index > 32) return false;
    return ((static_cast<uint32_t>(GetPortValue(port)) >> (index - 1)) & 1u) != 0;
}

int JexOstrelClient::GetPortValueByName(const std::string& name) const {
    std::optional<PortStringData> entry = FindName(name);
    if (!entry) return 0;
    if (entry->Type == PortStringData::Bit) return GetBitMask(entry->Port, entry->Mask) ? 1 : 0;
    return GetPortValue(entry->Port);
}

void JexOstrelClient::SetPortValue(int port, int value) {
    std::optional<PortData> target = WritablePort(port);
    if (!target) return;
    table_.RequestWritable(port, static_cast<uint16_t>(value), true);
}

void JexOstrelClient::SetBoolPortValue(int port, int value) { SetPortValue(port, value != 0 ? 1 : 0); }

void JexOstrelClient::SetBitMask(int port, int mask, bool on) {
    if (std::optional<PortData> target = WritablePort(port)) SetBitMaskLocked(*target, mask, on);
}

void JexOstrelClient::SetBitMaskLocked(const PortData& port, int mask, bool on) {
    ostrel::OstrelPortTable::ScopedLock tableLock(table_);
    if (!tableLock) return;
    const int8_t flag = table_.SetFlag(port.PortNo);
    if (!validBitMasks_.count(mask) || flag == pt::kFlagBlockWrite) return;
    // A pending request is the value to change, else the current one. A block read's mark
    // (flag 8) is no request: its requested value may be any old one.
    const bool pending = flag == pt::kFlagRequested || flag == pt::kFlagTaken;
    const uint16_t start = pending ? table_.RequestedValue(port.PortNo) : table_.CurrentValue(port.PortNo);
    const auto result = static_cast<uint16_t>(on ? start | mask : start & ~mask);
    if (result != start) table_.RequestWritable(port.PortNo, result, true);
}

void JexOstrelClient::SetBitIndex(int port, int index, bool on) {
    if (index < 1 || index > 32 || !WritablePort(port)) return;
    // Indexes above 16 give masks outside a port's 16 bits, which SetBitMask refuses.
    SetBitMask(port, static_cast<int>(1u << (index - 1)), on);
}

void JexOstrelClient::SetPortValueByName(const std::string& name, int value) {
    std::optional<PortStringData> entry = FindName(name);
    if (!entry) return;
    if (entry->Type == PortStringData::Bit)
        SetBitMask(entry->Port, entry->Mask, value != 0);
    else
        SetPortValue(entry->Port, value);
}

// --- Blocks ---

std::string JexOstrelClient::GetBinaryLengthData(int port, int wordCount, bool swap) const {
    // Checked before anything is allocated: a count near 2^31 must not ask for gigabytes.
    if (!pt::IsValidBlock(port, wordCount)) return std::string();
    std::string bytes(2 * static_cast<std::size_t>(wordCount), ' ');
    if (!FindPort(port)) return bytes;
    table_.CopyCurrentValues(port, wordCount,
                             std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    if (swap) SwapWordBytes(bytes);
    return bytes;
}

void JexOstrelClient::GetBinaryLengthData(int port, std::string& bytes, int wordCount, bool swap) const {
    bytes = GetBinaryLengthData(port, wordCount, swap);
}

std::string JexOstrelClient::GetBinaryLengthData(const std::string& name, int wordCount, bool swap) const {
    std::optional<PortStringData> entry = FindName(name);
    return entry ? GetBinaryLengthData(entry->Port, wordCount, entry->Swap != swap) : std::string();
}

void JexOstrelClient::GetBinaryLengthData(const std::string& name, std::string& bytes, int wordCount,
                                          bool swap) const {
    if (std::optional<PortStringData> entry = FindName(name))
        bytes = GetBinaryLengthData(entry->Port, wordCount, entry->Swap != swap);
}

std::string JexOstrelClient::GetBinaryData(const std::string& name, bool swap) const {
    std::string bytes;
    GetBinaryData(name, bytes, swap);
    return bytes;
}

void JexOstrelClient::GetBinaryData(const std::string& name, std::string& bytes, bool swap) const {
    std::optional<PortStringData> entry = FindName(name);
    if (!entry) return;
    if (entry->Type == PortStringData::String)
        bytes = GetBinaryLengthData(entry->Port, entry->WordLength, entry->Swap != swap);
    else
        bytes = GetBinaryLengthData(entry->Port, 1, swap);
}

void JexOstrelClient::SetBinaryLengthData(int port, std::string_view bytes, int wordCount, bool swap) {
    // A block reaching past the last port, or bytes fewer than the block, send nothing.
    if (!pt::IsValidBlock(port, wordCount) || bytes.size() / 2 < static_cast<std::size_t>(wordCount)) return;
    std::string data(bytes.substr(0, 2 * static_cast<std::size_t>(wordCount)));
    if (swap) SwapWordBytes(data);
    const std::span<const uint8_t> values(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // Checked against the ports as they are now, as a single set is: this client may have
    // attached before a restart that gave them to another device. A write-only block shows its
    // values at once; in a block that ends on a readable port, its write-only ports do (no read
    // ever shows their values).
    if (!BusOpen()) return;
    const std::optional<int> deviceId = table_.MarkWritableBlock(port, wordCount, values);
    if (!deviceId) return;

    JexXmlItem message = Template(ostrel::kBinarySetRequest);
    message.Item("DeviceId").SetU4Value(static_cast<uint32_t>(*deviceId));
    message.Item("Port").SetU4Value(static_cast<uint32_t>(port));
    message.Item("WordLength").SetU4Value(static_cast<uint32_t>(wordCount));
    JexXmlItem& dataItem = message.Item("Data");
    dataItem.SetType(JexXmlItem::TypeB);
    dataItem.SetData(data.data(), static_cast<int>(data.size()));
    bus_->SendMessage(ostrel::kOstrelChannel, ostrel::kBinarySetRequest, message);
}

void JexOstrelClient::SetBinaryLengthData(const std::string& name, std::string_view bytes, int wordCount,
                                          bool swap) {
    if (std::optional<PortStringData> entry = FindName(name))
        SetBinaryLengthData(entry->Port, bytes, wordCount, entry->Swap != swap);
}

void JexOstrelClient::SetBinaryData(const std::string& name, std::string_view bytes, bool swap) {
    std::optional<PortStringData> entry = FindName(name);
    if (!entry) return;
    if (entry->Type == PortStringData::String)
        SetBinaryLengthData(entry->Port, bytes, entry->WordLength, entry->Swap != swap);
    else
        SetBinaryLengthData(entry->Port, bytes, 1, swap);
}

void JexOstrelClient::SetBlockReadTrigger(int port) {
    // By the table as it is now, as a block write: this client may have attached before a
    // restart with another layout or mode. In ACTIVE mode no device serves the request (the
    // server drops it), and the link to the master leaves a port marked for a block read alone:
    // the mark would freeze the port's value. Only an idle port is marked.
    if (!connected_ || !pt::IsValidPort(port) || !BusOpen()) return;
    const std::optional<ostrel::OstrelPortTable::MarkedBlockRead> marked = table_.MarkReadableBlock(port);
    if (!marked) return;
    JexXmlItem message = Template(ostrel::kBinaryGetRequest);
    message.Item("DeviceId").SetU4Value(static_cast<uint32_t>(marked->deviceId));
    message.Item("Port").SetU4Value(static_cast<uint32_t>(port));
    bus_->SendMessage(ostrel::kOstrelChannel, ostrel::kBinaryGetRequest, message);
    std::lock_guard<JexCriticalSection> guard(lock_);
    pendingBlockReads_[port] = {platform::GetTickCount64Bit(), marked->tableStamp};
}

bool JexOstrelClient::IsBlockReadPending(int port) const {
    std::lock_guard<JexCriticalSection> guard(lock_);
    return pendingBlockReads_.count(port) != 0;
}

int JexOstrelClient::GetDeviceErrorCode(int deviceId) const {
    return connected_ ? table_.ErrorCode(deviceId) : 0;
}
