#pragma once
// The process-wide hub of the in-process event bus: it holds every endpoint, queues each
// posted message once for the thread side and once for the GUI side, and delivers:
//  - the thread side on the worker of a 10 ms thread-mode timer, to the endpoints not served
//    on the GUI thread (directly, or into their own queues);
//  - the GUI side on the GUI thread, through the GUI loop, to the endpoints with
//    ThreadEventEnabled false and SharedThread true. Messages are queued for the GUI side
//    only while a GUI loop runs and an endpoint is served there: a copy nobody takes would
//    hold every poster that waits for room while the GUI thread is busy.
// The device lock is held while one message is handed to all endpoints of one side, so an
// endpoint's destructor waits for a delivery in progress. The group is made by the first
// endpoint and is never freed; Shutdown stops its delivery for good before the process exits.
#include "common/JexCriticalSection.h"
#include "common/JexXmlItem.h"
#include "platform/Component.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

class JexAppEventBusDevice;
class JexTimer;

class JexAppEventBusGroup : public platform::Component {
public:
    struct MessageItem {
        uint64_t sender; // the sending endpoint's serial, only compared
        std::string channelId;
        std::string messageId;
        JexXmlItem data;
        bool guiCopy = false; // a copy was queued for the GUI side too
    };

    // The group, null until the first endpoint made it.
    static JexAppEventBusGroup* Instance();
    // Makes the group unless one exists; creation is guarded by a named mutex, waited for at
    // most kCreationWaitMs. A group whose delivery worker could not be made (threads or address
    // space used up) is kept, its GUI side serving on, and every endpoint made later tries the
    // worker again; a box says so once per run of failures. Until then the thread side drops
    // what is posted.
    static constexpr uint32_t kCreationWaitMs = 1000;
    static void CreateInstance();
    // Stops the delivery for good: waits for the delivery worker and for a delivery in
    // progress, and drops what is queued. Endpoints may still be made and destroyed afterwards,
    // and posting does nothing. Called once before the process exits; not from a handler.
    static void Shutdown();

    void AddDevice(JexAppEventBusDevice* device);
    // An endpoint came to be served on the GUI side (+1) or ceased to be (-1).
    void GuiSideEndpointsChanged(int delta) { guiSideEndpoints_ += delta; }
    void RemoveDevice(JexAppEventBusDevice* device);
    // Queues a copy of the message for each side; wakes nothing. Failures are dropped.
    void PostMessage(const JexAppEventBusDevice* sender, const std::string& channelId,
                     const std::string& messageId, const JexXmlItem& data);

    // Waits until fewer than limit messages wait on the side that has more of them, at most
    // until the deadline; false when there was no room by then. Each delivery wakes the waiters
    // as it takes its batch.
    bool WaitForRoom(size_t limit, std::chrono::steady_clock::time_point until) const;

    // The two deliverers: the thread timer's handler and the GUI-side dispatch.
    void DispatchThread();
    void DispatchMainThread();

private:
    JexAppEventBusGroup();
    // Makes the delivery worker when it has none yet; true the first time in a run of failures.
    bool RetryWorker();
    ~JexAppEventBusGroup() override;
    void Stop();
    // Queues a message for the GUI side alone.
    void PostForGuiSide(MessageItem message);
    // Posts one GUI-side dispatch to the GUI loop; at most one is outstanding.
    void ScheduleMainThread();
    // The GUI loop dropped the posted dispatch without running it (it went away).
    void MainThreadDropped();
    bool PassesSenderFilter(const JexAppEventBusDevice* device, const MessageItem& message) const;

    mutable JexCriticalSection queueLock_;  // guards both queues, the GUI flag and the timer reference
    mutable std::condition_variable_any roomMade_; // with queueLock_: a queue was taken or emptied
    JexCriticalSection deviceLock_; // guards both sets; held while a message is delivered
    std::deque<MessageItem> guiQueue_;
    std::deque<MessageItem> threadQueue_;
    std::set<JexAppEventBusDevice*> threadDevices_;
    std::set<JexAppEventBusDevice*> guiDevices_;
    bool mainThreadScheduled_ = false;
    std::unique_ptr<JexTimer> threadTimer_;
    bool workerRuns_ = false;  // the timer has its worker; with queueLock_
    bool unableShown_ = false; // the box about a missing worker was shown; with queueLock_
    std::atomic<bool> stopped_{false};
    std::atomic<int> guiSideEndpoints_{0};
};
