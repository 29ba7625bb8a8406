#pragma once
// The device side of the port server: a component that a device program (or an in-process
// driver) places in its process to own one device's ports.
//
// After Open it attaches to the named server's port table (retrying every 300 ms until the
// table exists), then waits on the port-set event in 300 ms steps, takes the set requests of its
// own output ports (flag 1 -> 2) and hands them to OnPortSetRequest. Its user publishes what it
// read from the equipment with SetPortValueMap, reports the device's state with UpdateStatus and
// keeps its error code in ErrorCode. Block requests the server forwards on the device bus arrive
// as OnBinarySetRequest and OnBinaryGetRequest.
//
// The component reads the table's header and its own ports once, at the attach, and keeps them
// for as long as it lives: after a server restart it goes on with them. A table that showed
// ACTIVE or simulation mode at the attach leaves it idle: nothing is taken, published or raised.
//
// Threads: Connect and OnPortSetRequest run on the component's timer thread; OnMmfEvent and the
// two block events on the device bus's dispatch thread; the other operations on the caller's.
// OnPortSetRequest is raised with no lock held, so its handler may publish at once. Set the
// properties and events before Open; the events and ServerName may also change later.
#include "common/JexTimer.h"
#include "common/JexXmlItem.h"
#include "platform/Component.h"
#include "server/OstrelPortTable.h"
#include "transport/JexMmfBusEvents.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class JexMmfEventBus;

// Port number -> requested value (0..65535).
using JexOstrelUpdateMap = std::map<int, int>;

class JexOstrelDevice : public platform::Component {
public:
    using PortSetRequestEvent = std::function<void(JexOstrelDevice* m_Sender, JexOstrelUpdateMap& m_UpdateMap)>;
    // m_Data holds at least 2 * m_WordLength bytes: port m_Port + i in bytes 2i (low) and 2i + 1.
    using BinarySetRequestEvent =
        std::function<void(JexOstrelDevice* m_Sender, int m_Port, const uint8_t* m_Data, int m_WordLength)>;
    using BinaryGetRequestEvent = std::function<void(JexOstrelDevice* Sender, int Index)>;

    // How often an unattached component looks for the table, and the pause between the 30 s
    // rounds of an attached one.
    static constexpr int kAttachIntervalMs = 300;
    static constexpr int kAttachedIntervalMs = 5;
    // One wait on the port-set event, and one round of waits inside a single timer call.
    static constexpr uint32_t kPortSetWaitMs = 300;
    // The wait goes in slices of this, checking between them whether the timer is still on.
    static constexpr int64_t kWaitSliceMs = 20;
    static constexpr int64_t kRoundMs = 30000;

    explicit JexOstrelDevice(platform::Component* owner = nullptr);
    ~JexOstrelDevice() override;

    std::string GetServerName() const;
    void SetServerName(const std::string& name);
    std::string GetDeviceName() const;
    void SetDeviceName(const std::string& name);
    int GetDeviceId() const { return deviceId_; }
    void SetDeviceId(int id) { deviceId_ = id; }

    PortSetRequestEvent GetOnPortSetRequest() const { return onPortSetRequest_.Get(); }
    void SetOnPortSetRequest(PortSetRequestEvent handler) { onPortSetRequest_.Set(std::move(handler)); }
    BinarySetRequestEvent GetOnBinarySetRequest() const { return onBinarySetRequest_.Get(); }
    void SetOnBinarySetRequest(BinarySetRequestEvent handler) { onBinarySetRequest_.Set(std::move(handler)); }
    BinaryGetRequestEvent GetOnBinaryGetRequest() const { return onBinaryGetRequest_.Get(); }
    void SetOnBinaryGetRequest(BinaryGetRequestEvent handler) { onBinaryGetRequest_.Set(std::move(handler)); }

    // Opens the device bus (id: SERVER + "_JEXOSTRELDEVICE_" + DEVICE) and starts attaching at
    // once. Only the first call acts. A bus that another component of this device already holds
    // (its program started twice) leaves this one idle for good: it never attaches, so the two
    // never take, write and publish the same ports.
    void Open();
    // Open found the device bus held by another component of this device.
    bool BusTaken() const { return busTaken_; }
    // The timer's handler: attaches, then takes requests in rounds of 300 ms waits.
    void Connect(JexTimer* sender);
    // Publishes values read from the equipment for the device's own ports (inputs and outputs);
    // other ports are ignored. A taken request completes when the value matches it or 1000 ms
    // have passed; flags 0, 4 and 8 are overwritten; a newer request (flag 1) is left alone.
    void SetPortValueMap(const JexOstrelUpdateMap& values);
    // For a device that ends: stops taking requests. Once it returns no take runs or will
    // start; requests asked from then on wait for the device's next program. A port-set
    // handler may call it, or destroy the device: its round then ends as the handler returns.
    void StopTaking();
    // For a device that ends: gives back the requests it wrote to the equipment that no
    // publication has completed yet (port -> the value written), so that its next program
    // does not write them again (OstrelPortTable::ReleaseWritten).
    void ReleaseWritten(const JexOstrelUpdateMap& written);
    // A block request done with, written to the equipment or not: its write-only ports' marks
    // go (OstrelPortTable::ReleaseBlockWritten).
    void ReleaseBlockWritten(int firstPort, int wordLength);
    // A block read of one of its own ports that the device will not read, and no publication
    // of it will answer (a write-only port it reads only on a block's request, a port of no
    // block): it completes at once, the value as it is (OstrelPortTable::CompleteBlockRead).
    void CompleteBlockRead(int port);
    // Whether a block write was asked for one of its own output ports after the request the
    // device took there: a take leaves the port at flag 2, and only a block write marks it
    // (flag 4) from then on. False while unattached.
    bool BlockAskedSinceTake(int port) const;
    // Sends "DeviceStatusUpdate" (without CycleTime) on the device bus, channel id DeviceName.
    void UpdateStatus(bool IsConnected, bool IsWarning);
    // The device bus's receive handler: forwarded block requests for this device.
    void OnMmfEvent(platform::Component* sender, const std::string& channelId, const std::string& messageId,
                    JexXmlItem& body);

    // The device's slot of the table's error-code area; 0 and nothing written while unattached.
    int GetErrorCode() const;
    void SetErrorCode(int code);

    // The table is attached (never cleared again while the component lives).
    bool GetAttached() const { return attached_; }

private:
    void TryAttach(const std::string& serverName, JexTimer& timer);
    void TakeRequestRounds(JexTimer& timer, const std::atomic<bool>& stopped);
    // One wait on the port-set event (kPortSetWaitMs), cut short when the timer goes off.
    int WaitPortSet(JexTimer& timer);
    bool Idle() const;

    mutable std::mutex namesLock_;
    std::string serverName_;
    std::string deviceName_;
    std::atomic<int> deviceId_{0};

    JexMmfEventSlot<PortSetRequestEvent> onPortSetRequest_;
    JexMmfEventSlot<BinarySetRequestEvent> onBinarySetRequest_;
    JexMmfEventSlot<BinaryGetRequestEvent> onBinaryGetRequest_;

    std::atomic<bool> opened_{false};
    std::atomic<bool> busTaken_{false};
    // Set once the view is complete; the other threads touch the table only after they see it.
    std::atomic<bool> attached_{false};
    std::atomic<bool> reportedBadDeviceId_{false};
    // Its own ports, the set-request rules and the time each request was taken.
    ostrel::OstrelPortTable table_;
    // What the last take collected; used by the timer thread alone, its storage kept.
    ostrel::PortValues taken_;
    // Set when taking stops. A take round holds a reference of its own: a handler may stop the
    // taking, or destroy the device, under it.
    const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    const JexXmlItem statusTemplate_;
    std::unique_ptr<JexMmfEventBus> bus_;
    std::mutex timerLock_;
    std::unique_ptr<JexTimer> timer_; // guarded by timerLock_; gone once taking stops
    std::atomic<std::thread::id> takingThread_{}; // the timer's thread, which runs the handlers
};
