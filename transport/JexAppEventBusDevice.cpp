#include "transport/JexAppEventBusDevice.h"

#include "common/JexCriticalSection.h"
#include "common/JexTimer.h"
#include "platform/GuiLoop.h"
#include "transport/JexAppEventBusGroup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Lets one thread at a time hand the own queue to the handler; the thread inside may enter
// again. Whoever waits for it gives up when it is no longer wanted.
class DispatchGate {
public:
    // Waits until the gate is free (or held by this thread) and takes it; returns false,
    // without taking it, once stillWanted() turns false while waiting.
    bool Enter(const std::function<bool()>& stillWanted) {
        const std::thread::id self = std::this_thread::get_id();
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                for (int round = 0; round < 2; ++round) {
                    if (depth_ == 0 || owner_ == self) {
                        owner_ = self;
                        ++depth_;
                        return true;
                    }
                    if (round == 0) left_.wait_for(guard, std::chrono::milliseconds(5));
                }
            }
            // Asked outside the gate's lock: the question takes the endpoint's lock.
            if (stillWanted && !stillWanted()) return false;
        }
    }
    void Leave() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (--depth_ == 0) owner_ = std::thread::id();
        }
        left_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable left_;
    std::thread::id owner_;
    int depth_ = 0;
};

} // namespace

// What the endpoint and its own timer's handler share. The handler holds it while it runs, so
// an endpoint destroyed from inside its own handler leaves the handler nothing dangling.
struct JexAppEventBusDevice::Core {
    JexAppEventBusDevice* self = nullptr; // the sender passed to the handler
    bool designing = false;

    std::atomic<bool> threadEventEnabled{true};
    std::atomic<bool> sharedThread{true};
    std::atomic<bool> acceptSentEvent{false};

    // Guards everything below. Never held while an own timer is stopped or a handler runs.
    mutable JexCriticalSection lock;
    bool alive = true;
    std::shared_ptr<const MessageEvent> handler;
    std::map<std::string, JexXmlItem> templates;
    std::deque<MessageItem> ownQueue;
    std::unique_ptr<JexTimer> ownTimer; // exists exactly while SharedThread is false
    bool inGroup = false;        // added to the group, not yet removed
    bool countedOnGuiSide = false; // counted among the group's endpoints served on the GUI side
    uint64_t timerGeneration = 0;       // which own timer is the current one

    // Held while the own queue is handed to the handler: a timer that replaces another one
    // waits for the old one's delivery, so calls never overlap and keep their order, and the
    // destructor waits for a call in progress on another thread.
    DispatchGate gate;

    // Tells the group when the endpoint comes to be served on the GUI side or ceases to be.
    // Under `lock`.
    void CountOnGuiSide() {
        const bool served = alive && inGroup && !threadEventEnabled && sharedThread;
        if (served == countedOnGuiSide) return;
        if (auto* group = JexAppEventBusGroup::Instance()) group->GuiSideEndpointsChanged(served ? 1 : -1);
        countedOnGuiSide = served;
    }

    std::shared_ptr<const MessageEvent> Handler() const {
        std::lock_guard<JexCriticalSection> guard(lock);
        return alive ? handler : nullptr;
    }
    // Called with the lock held. Generation 0 stands for whichever timer is current.
    bool IsCurrent(uint64_t generation) const {
        return alive && ownTimer && (generation == 0 || generation == timerGeneration);
    }
};

namespace {

using Core = JexAppEventBusDevice::Core;

std::atomic<uint64_t> nextSerial{0};

void DispatchOwn(const std::shared_ptr<Core>& core, uint64_t generation);

// A new own timer in the given mode; called with the endpoint's lock held. Making it starts
// and (for the GUI mode) stops a fresh worker that has no handler yet, so nothing waits for
// the lock.
std::unique_ptr<JexTimer> MakeOwnTimer(const std::shared_ptr<Core>& core, bool threadEvents) {
    auto timer = std::make_unique<JexTimer>(nullptr);
    timer->SetThreadEventEnabled(threadEvents);
    timer->SetInterval(300);
    uint64_t generation = ++core->timerGeneration;
    std::weak_ptr<Core> weak = core;
    timer->SetOnTimer([weak, generation](JexTimer*) {
        if (auto c = weak.lock()) DispatchOwn(c, generation);
    });
    timer->SetEnabled(true);
    return timer;
}

// Stops and frees an own timer taken out of the endpoint; the endpoint's lock must not be
// held, since a tick in progress may be waiting for it. Waits for that tick to end, unless it
// runs on the calling thread.
void DisposeOwnTimer(std::unique_ptr<JexTimer> timer) {
    if (!timer) return;
    try {
        timer->SetOnTimer(nullptr);
        timer->SetEnabled(false);
    } catch (...) {
    }
    try {
        timer.reset();
    } catch (...) {
    }
}

void DispatchOwn(const std::shared_ptr<Core>& core, uint64_t generation) {
    // The timer this one replaced may still be delivering; a timer retired meanwhile gives up.
    bool entered = core->gate.Enter([&] {
        std::lock_guard<JexCriticalSection> guard(core->lock);
        return core->IsCurrent(generation);
    });
    if (!entered) return;
    struct Exit {
        DispatchGate& gate;
        ~Exit() { gate.Leave(); }
    } exit{core->gate};

    std::deque<JexAppEventBusDevice::MessageItem> batch;
    {
        std::lock_guard<JexCriticalSection> guard(core->lock);
        if (!core->IsCurrent(generation)) return; // the last tick of a retired timer
        if (core->sharedThread) {
            core->ownQueue.clear(); // served by the group now
            return;
        }
        batch.swap(core->ownQueue);
    }
    for (auto message = batch.begin(); message != batch.end(); ++message) {
        std::shared_ptr<const JexAppEventBusDevice::MessageEvent> handler;
        {
            std::lock_guard<JexCriticalSection> guard(core->lock);
            if (!core->alive) return;
            if (!core->IsCurrent(generation)) {
                // Retired by the handler itself: the rest waits, in order, for the current
                // timer (or for SharedThread to turn false again).
                core->ownQueue.insert(core->ownQueue.begin(), std::make_move_iterator(message),
                                      std::make_move_iterator(batch.end()));
                if (core->ownTimer) core->ownTimer->SetEvent();
                return;
            }
            handler = core->handler;
        }
        if (!handler) break;
        try {
            (*handler)(core->self, message->channelId, message->messageId, message->data);
        } catch (...) {
        }
    }
    std::lock_guard<JexCriticalSection> guard(core->lock);
    if (!core->ownQueue.empty() && core->ownTimer) core->ownTimer->SetEvent();
}

// Strips every leading and trailing character whose code is 32 or less.
std::string StripTemplateName(const std::string& name) {
    size_t begin = 0;
    size_t end = name.size();
    while (begin < end && static_cast<unsigned char>(name[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(name[end - 1]) <= 32) --end;
    return name.substr(begin, end - begin);
}

} // namespace

JexAppEventBusDevice::JexAppEventBusDevice(platform::Component* owner)
    : platform::Component(owner), serial_(++nextSerial), core_(std::make_shared<Core>()) {
    core_->self = this;
    core_->designing = Designing();
    if (!Designing()) {
        try {
            JexAppEventBusGroup::CreateInstance();
        } catch (...) {
        }
    }
    if (auto* group = JexAppEventBusGroup::Instance()) {
        try {
            group->AddDevice(this);
            std::lock_guard<JexCriticalSection> guard(core_->lock);
            core_->inGroup = true;
            core_->CountOnGuiSide();
        } catch (...) {
        }
    }
}

JexAppEventBusDevice::~JexAppEventBusDevice() {
    {
        std::lock_guard<JexCriticalSection> guard(core_->lock);
        core_->alive = false;
        core_->handler.reset();
        core_->CountOnGuiSide();
    }
    if (auto* group = JexAppEventBusGroup::Instance()) {
        try {
            group->RemoveDevice(this); // waits for a delivery in progress on another thread
        } catch (...) {
        }
    }
    // Waits for an own-queue call in progress on another thread (entered again on its own).
    core_->gate.Enter(nullptr);
    core_->gate.Leave();
    std::unique_ptr<JexTimer> timer;
    {
        std::lock_guard<JexCriticalSection> guard(core_->lock);
        timer = std::move(core_->ownTimer);
    }
    DisposeOwnTimer(std::move(timer));
    std::lock_guard<JexCriticalSection> guard(core_->lock);
    core_->ownQueue.clear();
    core_->templates.clear();
}

void JexAppEventBusDevice::SetXmlText(const std::string& text) {
    std::lock_guard<JexCriticalSection> guard(core_->lock);
    core_->templates.clear();
    try {
        JexXmlItem root;
        root.SetXmlText(text);
        for (int i = 0; i < root.GetCount(); ++i) {
            JexXmlItem& entry = root.GetItem(i);
            std::string name = StripTemplateName(entry.GetAttribute("Name"));
            if (name.empty()) continue;
            core_->templates[name] = entry.GetItem(0); // the last of a name wins
        }
    } catch (...) {
        // What was read so far stays.
    }
}

JexXmlItem JexAppEventBusDevice::LoadMessage(const std::string& name) const {
    std::lock_guard<JexCriticalSection> guard(core_->lock);
    auto found = core_->templates.find(name);
    return found == core_->templates.end() ? JexXmlItem() : found->second;
}

bool JexAppEventBusDevice::GetThreadEventEnabled() const { return core_->threadEventEnabled; }

void JexAppEventBusDevice::SetThreadEventEnabled(bool threadEventEnabled) {
    std::unique_ptr<JexTimer> old;
    {
        std::lock_guard<JexCriticalSection> guard(core_->lock);
        if (threadEventEnabled == core_->threadEventEnabled) return;
        core_->threadEventEnabled = threadEventEnabled;
        core_->CountOnGuiSide();
        if (core_->alive && !core_->sharedThread && core_->ownTimer) {
            // A timer of the new mode takes over the queue; the old one is stopped outside
            // the lock, since its tick in progress may be waiting for it.
            old = std::move(core_->ownTimer);
            try {
                core_->ownTimer = MakeOwnTimer(core_, threadEventEnabled);
            } catch (...) {
            }
        }
    }
    DisposeOwnTimer(std::move(old));
}

bool JexAppEventBusDevice::GetSharedThread() const { return core_->sharedThread; }

void JexAppEventBusDevice::SetSharedThread(bool sharedThread) {
    std::unique_ptr<JexTimer> old;
    {
        std::lock_guard<JexCriticalSection> guard(core_->lock);
        if (sharedThread == core_->sharedThread) return;
        old = std::move(core_->ownTimer);
        core_->sharedThread = sharedThread;
        core_->CountOnGuiSide();
        // Once the destructor has begun, a call still running makes no new timer.
        if (!sharedThread && !core_->designing && core_->alive) {
            try {
                core_->ownTimer = MakeOwnTimer(core_, core_->threadEventEnabled);
            } catch (...) {
            }
        }
    }
    DisposeOwnTimer(std::move(old));
}

bool JexAppEventBusDevice::GetAcceptSentEvent() const { return core_->acceptSentEvent; }

void JexAppEventBusDevice::SetAcceptSentEvent(bool acceptSentEvent) { core_->acceptSentEvent = acceptSentEvent; }

JexAppEventBusDevice::MessageEvent JexAppEventBusDevice::GetOnMessageReceived() const {
    auto handler = Handler();
    return handler ? *handler : MessageEvent();
}

void JexAppEventBusDevice::SetOnMessageReceived(MessageEvent handler) {
    auto shared = handler ? std::make_shared<const MessageEvent>(std::move(handler)) : nullptr;
    std::lock_guard<JexCriticalSection> guard(core_->lock);
    if (core_->alive) core_->handler = std::move(shared);
}

std::shared_ptr<const JexAppEventBusDevice::MessageEvent> JexAppEventBusDevice::Handler() const {
    return core_->Handler();
}

void JexAppEventBusDevice::SendMessage(const std::string& channelId, const std::string& messageId,
                                       const JexXmlItem& data) {
    if (auto* group = JexAppEventBusGroup::Instance()) {
        try {
            group->PostMessage(this, channelId, messageId, data);
        } catch (...) {
        }
    }
}

void JexAppEventBusDevice::DeliverMessage(std::string channelId, std::string messageId, JexXmlItem& data) {
    // The handler may destroy this endpoint: nothing of it is touched after the call.
    std::shared_ptr<Core> core = core_;
    auto handler = core->Handler();
    if (!handler) return;
    if (core->sharedThread) {
        try {
            (*handler)(this, std::move(channelId), std::move(messageId), data);
        } catch (...) {
        }
        return;
    }
    std::lock_guard<JexCriticalSection> guard(core->lock);
    if (!core->ownTimer) return; // nothing would ever take it out
    // A GUI-mode own timer is served only by a running GUI loop; without one the queue
    // would only grow.
    if (!core->threadEventEnabled && !platform::GuiLoopRunning()) return;
    core->ownQueue.push_back(MessageItem{std::move(channelId), std::move(messageId), data});
    core->ownTimer->SetEvent(); // in GUI mode the message waits for the next tick
}

void JexAppEventBusDevice::DispatchOwnQueue() { DispatchOwn(core_, 0); }

