#include "server/JexOstrelDevice.h"

#include "common/JexEvent.h"
#include "common/StringUtils.h"
#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "transport/JexMmfEventBus.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

namespace pt = ostrel::port_table;

JexXmlItem StatusTemplate() {
    JexXmlItem item;
    item.SetXmlText(ostrel::DeviceStatusUpdateTemplateText());
    return item;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

JexOstrelDevice::JexOstrelDevice(platform::Component* owner)
    : platform::Component(owner), statusTemplate_(StatusTemplate()),
      bus_(std::make_unique<JexMmfEventBus>(this)), timer_(std::make_unique<JexTimer>(this)) {
    timer_->SetInterval(kAttachIntervalMs);
    timer_->SetOnTimer([this](JexTimer* sender) { Connect(sender); });
}

JexOstrelDevice::~JexOstrelDevice() {
    // The timer's round and the bus's dispatch use the table: both stop before it goes. The
    // timer's handler reaches the timer only through its sender, never through timer_. The bus's
    // deliveries stop while bus_ still points at it: a block handler still running may send its
    // status through it.
    StopTaking();
    bus_->Halt();
    bus_.reset();
    table_.Close();
}

std::string JexOstrelDevice::GetServerName() const {
    std::lock_guard<std::mutex> guard(namesLock_);
    return serverName_;
}

void JexOstrelDevice::SetServerName(const std::string& name) {
    std::lock_guard<std::mutex> guard(namesLock_);
    serverName_ = name;
}

std::string JexOstrelDevice::GetDeviceName() const {
    std::lock_guard<std::mutex> guard(namesLock_);
    return deviceName_;
}

void JexOstrelDevice::SetDeviceName(const std::string& name) {
    std::lock_guard<std::mutex> guard(namesLock_);
    deviceName_ = name;
}

void JexOstrelDevice::Open() {
    if (opened_.exchange(true)) return;
    bus_->SetMmfEventId(ostrel::DeviceBusId(UpperCase(GetServerName()), UpperCase(GetDeviceName())));
    bus_->SetMaster(false);
    bus_->SetOnMessageReceived(
        [this](platform::Component* sender, const std::string& channelId, const std::string& messageId,
               JexXmlItem& body) { OnMmfEvent(sender, channelId, messageId, body); });
    bus_->Open();
    busTaken_ = bus_->SideTaken();
    if (busTaken_) return;
    std::lock_guard<std::mutex> guard(timerLock_);
    if (!timer_) return;
    timer_->SetEnabled(true);
    timer_->SetEvent();
}

void JexOstrelDevice::StopTaking() {
    stopped_->store(true);
    if (std::this_thread::get_id() == takingThread_.load()) {
        // From a handler: its round ends as it returns. The timer stays, so that a destruction
        // on another thread still waits for the handler.
        std::lock_guard<std::mutex> guard(timerLock_);
        if (timer_) timer_->SetEnabled(false);
        return;
    }
    std::unique_ptr<JexTimer> timer;
    {
        std::lock_guard<std::mutex> guard(timerLock_);
        timer = std::move(timer_);
    }
    if (!timer) return;
    timer->SetEnabled(false);
    timer.reset(); // waits for a take round in progress
}

void JexOstrelDevice::ReleaseWritten(const JexOstrelUpdateMap& written) {
    if (!attached_ || Idle()) return;
    table_.ReleaseWritten(written);
}

void JexOstrelDevice::ReleaseBlockWritten(int firstPort, int wordLength) {
    if (!attached_ || Idle()) return;
    table_.ReleaseBlockWritten(firstPort, wordLength);
}

void JexOstrelDevice::CompleteBlockRead(int port) {
    if (!attached_ || Idle() || !table_.FindPort(port)) return;
    table_.CompleteBlockRead(port);
}

bool JexOstrelDevice::BlockAskedSinceTake(int port) const {
    return attached_ && !Idle() && table_.BlockWriteMarked(port);
}

void JexOstrelDevice::Connect(JexTimer* sender) {
    const std::shared_ptr<std::atomic<bool>> stopped = stopped_; // outlives a device its handler ends
    takingThread_.store(std::this_thread::get_id());
    const std::string serverName = GetServerName();
    if (serverName.empty() || !opened_) return;
    if (!attached_) {
        TryAttach(serverName, *sender);
        return;
    }
    if (Idle()) {
        SleepMs(100);
        return;
    }
    TakeRequestRounds(*sender, *stopped);
}

void JexOstrelDevice::TryAttach(const std::string& serverName, JexTimer& timer) {
    const int deviceId = deviceId_;
    // The id selects the error-code slot; one outside the table would lie beyond that area.
    if (!pt::IsValidDeviceId(deviceId)) {
        if (!reportedBadDeviceId_.exchange(true))
            DebugCenterLog(UpperCase(serverName) + "_" + UpperCase(GetDeviceName()),
                           "Invalid Device ID " + IntToStr(deviceId) + ": not attached.", 3);
        return;
    }
    if (!table_.Attach(serverName, deviceId)) return;
    attached_ = true;
    timer.SetInterval(kAttachedIntervalMs);
}

void JexOstrelDevice::TakeRequestRounds(JexTimer& timer, const std::atomic<bool>& stopped) {
    uint64_t start = platform::GetTickCount64Bit();
    for (;;) {
        if (stopped) return;
        const uint64_t now = platform::GetTickCount64Bit();
        if (now < start) start = 0; // the tick count wrapped
        if (static_cast<int64_t>(now - start) >= kRoundMs || !timer.GetEnabled()) return;
        const int waited = WaitPortSet(timer);
        PortSetRequestEvent handler = onPortSetRequest_.Get();
        if (!handler) {
            SleepMs(10);
            return;
        }
        table_.TakeRequests(platform::GetTickCount64Bit(), taken_);
        if (!taken_.empty()) {
            // The handler's map is built with the table mutex released, in ascending port order.
            JexOstrelUpdateMap taken;
            for (const ostrel::PortValue& entry : taken_) taken.emplace_hint(taken.end(), entry.port, entry.value);
            try {
                handler(this, taken);
            } catch (...) {
            }
            // The handler may have stopped the taking or destroyed the device and its timer.
            if (stopped) return;
        } else if (waited == JexEvent::kSignalled) {
            // Another party's request woke us; give its owner the moment to take it.
            SleepMs(1);
        }
    }
}

int JexOstrelDevice::WaitPortSet(JexTimer& timer) {
    // In slices, so that switching the timer off (destruction) ends the wait within a slice
    // instead of up to 300 ms later; a signal ends it at once either way.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortSetWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !timer.GetEnabled()) return JexEvent::kTimedOut;
        const int waited = table_.WaitPortSet(static_cast<uint32_t>(std::min<int64_t>(left.count(), kWaitSliceMs)));
        if (waited != JexEvent::kTimedOut) return waited;
    }
}

bool JexOstrelDevice::Idle() const { return table_.ActiveMode() || table_.SimulationMode(); }

void JexOstrelDevice::SetPortValueMap(const JexOstrelUpdateMap& values) {
    if (!attached_ || Idle()) return;
    table_.Publish(values, platform::GetTickCount64Bit(), ostrel::PublishRule::Device);
}

void JexOstrelDevice::UpdateStatus(bool IsConnected, bool IsWarning) {
    JexXmlItem status = statusTemplate_;
    status.Item("DeviceId").SetU4Value(static_cast<uint32_t>(GetDeviceId()));
    status.Item("IsConnected").SetU4Value(IsConnected ? 1 : 0);
    status.Item("IsWarning").SetU4Value(IsWarning ? 1 : 0);
    bus_->SendMessage(GetDeviceName(), ostrel::kDeviceStatusUpdate, status);
}

void JexOstrelDevice::OnMmfEvent(platform::Component*, const std::string&, const std::string& messageId,
                                 JexXmlItem& body) {
    if (!attached_ || Idle()) return;
    const int64_t deviceId = ostrel::ReadU4Field(body, "DeviceId");
    const int64_t port = ostrel::ReadU4Field(body, "Port");
    if (!pt::IsValidPort(port) || deviceId != GetDeviceId()) return;
    if (messageId == ostrel::kBinarySetRequest) {
        BinarySetRequestEvent handler = onBinarySetRequest_.Get();
        if (!handler) return;
        // Only the first port decides; the block may reach into other devices' ports.
        const ostrel::TablePort* own = table_.FindPort(static_cast<int>(port));
        if (own == nullptr || own->isInput) return;
        // A handler reads 2 * WordLength bytes: the block must lie inside the table and Data
        // must hold them.
        const int64_t wordLength = ostrel::ReadU4Field(body, "WordLength");
        JexXmlItem& data = body.Item("Data");
        if (!pt::IsValidBlock(port, wordLength) || data.GetDataLength() / 2 < wordLength) return;
        try {
            handler(this, static_cast<int>(port), data.GetData(), static_cast<int>(wordLength));
        } catch (...) {
        }
    } else if (messageId == ostrel::kBinaryGetRequest) {
        BinaryGetRequestEvent handler = onBinaryGetRequest_.Get();
        if (!handler) return;
        try {
            handler(this, static_cast<int>(port));
        } catch (...) {
        }
    }
}

int JexOstrelDevice::GetErrorCode() const { return attached_ ? table_.ErrorCode(GetDeviceId()) : 0; }

void JexOstrelDevice::SetErrorCode(int code) {
    if (attached_) table_.SetErrorCode(GetDeviceId(), code);
}
