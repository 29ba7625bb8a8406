#include "transport/JexAppEventBusGroup.h"

#include "common/JexMutex.h"
#include "common/JexTimer.h"
#include "platform/GuiLoop.h"
#include "platform/MessageBox.h"
#include "transport/JexAppEventBusDevice.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<JexAppEventBusGroup*> instance{nullptr};

// Which side serves an endpoint, from its flags at the moment of delivery.
bool ServedOnGuiSide(const JexAppEventBusDevice* device) {
    return !device->GetThreadEventEnabled() && device->GetSharedThread();
}

// Lives in the work posted to the GUI loop. A loop that goes away drops its posted work
// without running it; then the ticket tells the group, so the next post schedules anew.
struct MainThreadTicket {
    explicit MainThreadTicket(std::function<void()> dropped) : onDropped(std::move(dropped)) {}
    ~MainThreadTicket() {
        if (ran) return;
        try {
            onDropped();
        } catch (...) {
        }
    }
    MainThreadTicket(const MainThreadTicket&) = delete;
    MainThreadTicket& operator=(const MainThreadTicket&) = delete;

    std::function<void()> onDropped;
    bool ran = false;
};

} // namespace

JexAppEventBusGroup* JexAppEventBusGroup::Instance() { return instance.load(std::memory_order_acquire); }

void JexAppEventBusGroup::CreateInstance() {
    if (!Instance()) {
        // The named mutex guards the creation under a fixed name; the process-local lock keeps
        // the check sound even when the named mutex cannot be had. Every process of the machine
        // shares the name, so the wait for it is bounded: one stopped while it held it holds no
        // other.
        static std::mutex localLock;
        JexMutex creationMutex("NULL_JEXAPP_EVENT_BUS_GROUP");
        std::lock_guard<std::mutex> local(localLock);
        const bool held = creationMutex.LockFor(kCreationWaitMs);
        try {
            if (!Instance()) instance.store(new JexAppEventBusGroup, std::memory_order_release);
        } catch (...) {
        }
        if (held) creationMutex.Unlock();
    }
    // Not while holding the creation locks, the named one shared by every process of the machine.
    if (auto* group = Instance(); group && group->RetryWorker())
        platform::MessageBox("Create event bus thread failed!", "Warning!", platform::MbIconError);
}

bool JexAppEventBusGroup::RetryWorker() {
    std::lock_guard<JexCriticalSection> guard(queueLock_);
    if (stopped_ || !threadTimer_ || workerRuns_) return false;
    workerRuns_ = threadTimer_->RetryWorker();
    if (workerRuns_) {
        unableShown_ = false;
        return false;
    }
    return !std::exchange(unableShown_, true);
}

void JexAppEventBusGroup::Shutdown() {
    if (auto* group = Instance()) group->Stop();
}

JexAppEventBusGroup::JexAppEventBusGroup() : platform::Component(nullptr) {
    threadTimer_ = std::make_unique<JexTimer>(this);
    threadTimer_->SetInterval(10);
    threadTimer_->SetOnTimer([this](JexTimer*) { DispatchThread(); });
    threadTimer_->SetEnabled(true);
}

JexAppEventBusGroup::~JexAppEventBusGroup() {
    Stop();
    std::lock_guard<JexCriticalSection> guard(deviceLock_);
    threadDevices_.clear();
    guiDevices_.clear();
}

void JexAppEventBusGroup::Stop() {
    stopped_ = true;
    std::unique_ptr<JexTimer> timer;
    {
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        timer = std::move(threadTimer_);
        threadQueue_.clear();
        guiQueue_.clear();
    }
    roomMade_.notify_all();
    if (timer) {
        try {
            timer->SetOnTimer(nullptr);
            timer->SetEnabled(false);
            timer.reset(); // waits for a thread-side delivery in progress
        } catch (...) {
        }
    }
    // Waits for a GUI-side delivery in progress; it checks the flag before each message.
    std::lock_guard<JexCriticalSection> guard(deviceLock_);
}

void JexAppEventBusGroup::AddDevice(JexAppEventBusDevice* device) {
    std::lock_guard<JexCriticalSection> guard(deviceLock_);
    threadDevices_.insert(device);
    guiDevices_.insert(device);
}

void JexAppEventBusGroup::RemoveDevice(JexAppEventBusDevice* device) {
    std::lock_guard<JexCriticalSection> guard(deviceLock_);
    threadDevices_.erase(device);
    guiDevices_.erase(device);
}

void JexAppEventBusGroup::PostMessage(const JexAppEventBusDevice* sender, const std::string& channelId,
                                      const std::string& messageId, const JexXmlItem& data) {
    if (stopped_) return;
    bool schedule = false;
    try {
        // Without a running GUI loop nothing would ever take the GUI side's copy out, and
        // without an endpoint there nothing would be done with it.
        const bool guiSide = guiSideEndpoints_ > 0 && platform::GuiLoopRunning();
        uint64_t serial = sender ? sender->GetSerial() : 0;
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        if (guiSide) {
            guiQueue_.push_back(MessageItem{serial, channelId, messageId, data, true});
            if (!mainThreadScheduled_) schedule = mainThreadScheduled_ = true;
        }
        // Without its worker nothing would take the thread side's copy out either.
        if (workerRuns_) threadQueue_.push_back(MessageItem{serial, channelId, messageId, data, guiSide});
    } catch (...) {
    }
    // Outside the queue lock: the GUI loop takes its own lock, and drops posted work (calling
    // MainThreadDropped) while holding it.
    if (schedule) ScheduleMainThread();
}

void JexAppEventBusGroup::PostForGuiSide(MessageItem message) {
    if (stopped_ || !platform::GuiLoopRunning()) return;
    bool schedule = false;
    try {
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        message.guiCopy = true;
        guiQueue_.push_back(std::move(message));
        if (!mainThreadScheduled_) schedule = mainThreadScheduled_ = true;
    } catch (...) {
    }
    if (schedule) ScheduleMainThread();
}

bool JexAppEventBusGroup::WaitForRoom(size_t limit, std::chrono::steady_clock::time_point until) const {
    std::unique_lock<JexCriticalSection> guard(queueLock_);
    return roomMade_.wait_until(guard, until, [&] { return std::max(threadQueue_.size(), guiQueue_.size()) < limit; });
}

void JexAppEventBusGroup::ScheduleMainThread() {
    try {
        auto ticket = std::make_shared<MainThreadTicket>([this] { MainThreadDropped(); });
        platform::CurrentGuiLoop().Post([this, ticket] {
            ticket->ran = true;
            DispatchMainThread();
        });
    } catch (...) {
        MainThreadDropped();
    }
}

void JexAppEventBusGroup::MainThreadDropped() {
    {
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        mainThreadScheduled_ = false;
        guiQueue_.clear(); // no loop left to serve them
    }
    roomMade_.notify_all();
}

bool JexAppEventBusGroup::PassesSenderFilter(const JexAppEventBusDevice* device, const MessageItem& message) const {
    return device->GetSerial() != message.sender || device->GetAcceptSentEvent();
}

void JexAppEventBusGroup::DispatchThread() {
    std::deque<MessageItem> batch;
    {
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        if (threadQueue_.empty()) return;
        batch.swap(threadQueue_);
    }
    roomMade_.notify_all();
    std::vector<JexAppEventBusDevice*> walk;
    for (auto& message : batch) {
        if (stopped_) return;
        std::lock_guard<JexCriticalSection> guard(deviceLock_);
        // A handler may make or destroy endpoints on this thread (the lock lets it in): walk a
        // copy and check each endpoint is still a member before touching it.
        walk.assign(threadDevices_.begin(), threadDevices_.end());
        bool forGuiSide = false;
        for (JexAppEventBusDevice* device : walk) {
            if (!threadDevices_.count(device)) continue;
            try {
                if (ServedOnGuiSide(device)) {
                    forGuiSide = forGuiSide || !message.guiCopy;
                    continue;
                }
                if (!PassesSenderFilter(device, message)) continue;
                device->DeliverMessage(message.channelId, message.messageId, message.data);
            } catch (...) {
                threadDevices_.erase(device);
            }
        }
        // An endpoint moved to the GUI side after the post, which kept no copy there: it goes
        // there now, or it would reach neither side.
        if (forGuiSide) PostForGuiSide(std::move(message));
    }
    // Messages posted meanwhile (by handlers, say) go out at once, not after another 10 ms.
    std::lock_guard<JexCriticalSection> guard(queueLock_);
    if (!threadQueue_.empty() && threadTimer_) threadTimer_->SetEvent();
}

void JexAppEventBusGroup::DispatchMainThread() {
    std::deque<MessageItem> batch;
    {
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        batch.swap(guiQueue_);
    }
    roomMade_.notify_all();
    // The dispatch stays scheduled while it runs, so a handler that pumps the GUI loop does
    // not enter it again.
    std::vector<JexAppEventBusDevice*> walk;
    for (auto& message : batch) {
        std::lock_guard<JexCriticalSection> guard(deviceLock_);
        if (stopped_) break;
        walk.assign(guiDevices_.begin(), guiDevices_.end());
        for (JexAppEventBusDevice* device : walk) {
            if (!guiDevices_.count(device)) continue;
            try {
                if (!ServedOnGuiSide(device) || !PassesSenderFilter(device, message)) continue;
                auto handler = device->Handler();
                if (!handler) continue;
                (*handler)(device, message.channelId, message.messageId, message.data);
            } catch (...) {
                guiDevices_.erase(device);
            }
        }
    }
    bool again = false;
    {
        std::lock_guard<JexCriticalSection> guard(queueLock_);
        if (!guiQueue_.empty() && !stopped_ && platform::GuiLoopRunning())
            again = true;
        else
            mainThreadScheduled_ = false;
    }
    if (again) ScheduleMainThread();
}
