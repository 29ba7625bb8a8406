#pragma once
// The client side of the port server: a component through which a program on the same machine
// reads and sets the ports of a running server.
//
// After Open it attaches to the named server's port table (trying every 1000 ms; Open itself
// waits up to 3000 ms for the first attach). Reads come straight from the table. A single-port
// set writes the request into the table and signals the port-set event, so the owning device
// takes it at once when the signal wakes it (every attached party waits on that one event;
// otherwise its 300 ms wait ends first); block writes and block-read requests go to the server
// as "BinarySetRequest" and "BinaryGetRequest" on the send-only end of the server bus. A block
// read is complete when the owning device has published the block's first port (its flag back
// to 0): the component checks every 100 ms and raises OnBlockReadTriggerComplete, or drops the
// read silently after 3000 ms. A bus end that Open could not open (no descriptor or memory left
// for a moment) is opened again by the next block call; while it stays closed a block call sends
// nothing and marks nothing.
//
// Ports can also be named by a client XML text: a root element holding the optional lists
// "Bits", "Words" and "Strings", whose child elements name one port each through their
// attributes ("Name", "Port"; "Mask" for bits; "WordLength" and "Swap" for strings).
//
// Byte strings hold two bytes per port, the low byte first, or the high byte first with swap.
//
// Threads: the timer's thread attaches and completes block reads (and so runs the completion
// handler); every other operation may be called from any thread once Open has returned. The
// component's own lock is always taken before the table mutex.
#include "common/JexCriticalSection.h"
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
#include <optional>
#include <set>
#include <string>
#include <string_view>

class JexMmfEventBusProvider;

class JexOstrelClient : public platform::Component {
public:
    using BlockReadTriggerCompleteEvent = std::function<void(JexOstrelClient* Sender, int Port)>;

    // One port of the table, as its descriptor tells it.
    struct PortData {
        int DeviceId = 0;
        int PortNo = 0;
        bool IsInput = false;
        bool WriteOnly = false;
    };

    // One named port of the client XML text.
    struct PortStringData {
        enum : int { Bit = 1, Word = 2, String = 3 };
        std::string Name;
        int Type = 0;
        int Port = 0;
        int Mask = 0;       // Bit only
        int WordLength = 0; // String only
        bool Swap = false;  // String only: the two bytes of every word exchanged

        bool operator==(const PortStringData&) const = default;
    };

    static constexpr int kConnectIntervalMs = 1000;
    static constexpr int kEventsIntervalMs = 100;
    // Open waits this many times this long for the first attach.
    static constexpr int kOpenWaitRounds = 100;
    static constexpr int kOpenWaitStepMs = 30;
    // A block read the device has not completed after this long is dropped.
    static constexpr int64_t kBlockReadTimeoutMs = 3000;

    explicit JexOstrelClient(platform::Component* owner = nullptr);
    ~JexOstrelClient() override;

    std::string GetServerName() const;
    void SetServerName(const std::string& name);
    bool GetDisableOutput() const { return disableOutput_; }
    // Refuses single-port sets; block writes still go out.
    void SetDisableOutput(bool disable) { disableOutput_ = disable; }
    BlockReadTriggerCompleteEvent GetOnBlockReadTriggerComplete() const { return onBlockReadComplete_.Get(); }
    void SetOnBlockReadTriggerComplete(BlockReadTriggerCompleteEvent handler) {
        onBlockReadComplete_.Set(std::move(handler));
    }

    // Takes the file's text as the client XML text when the file is not empty.
    void LoadXmlFile(const std::string& path);
    // Reads the named ports, opens the server bus and starts attaching; returns once attached
    // or after 3000 ms. Only the first call acts.
    void Open();
    // The timer's handlers: attaching (every 1000 ms), then block-read completion (every 100 ms).
    void Connect(JexTimer* sender);
    void ProcessOstrelClientEvents(JexTimer* sender);

    bool GetConnected() const { return connected_; }
    // The table's simulation bit as read at the attach.
    bool GetSimulation() const { return connected_ && table_.SimulationMode(); }

    // --- Single ports (0 or false when unattached, out of range or not configured) ---

    int GetPortValue(int port) const;
    int GetBoolPortValue(int port) const;
    bool GetBitMask(int port, int mask) const;
    // Bit index 1 to 32; bit (index - 1) of the current value.
    bool GetBitIndex(int port, int index) const;
    int GetPortValueByName(const std::string& name) const;

    // Refused (silently) while DisableOutput, unattached, out of range, for a port that is not
    // configured and for an input port outside simulation.
    void SetPortValue(int port, int value);
    void SetBoolPortValue(int port, int value);
    // Only for a single-bit mask, and not while a block write of the port is pending.
    void SetBitMask(int port, int mask, bool on);
    void SetBitIndex(int port, int index, bool on);
    void SetPortValueByName(const std::string& name, int value);

    // --- Blocks ---

    // The current values of wordCount ports from port; two blanks for every word when the port
    // is not configured. Empty, and nothing allocated, unless the table holds the block (a
    // port of it and 1 to 100,000 - port words).
    std::string GetBinaryLengthData(int port, int wordCount, bool swap) const;
    void GetBinaryLengthData(int port, std::string& bytes, int wordCount, bool swap) const;
    // By a named port's first port, swap = its Swap XOR swap; empty (or unchanged) for a name
    // that is not known.
    std::string GetBinaryLengthData(const std::string& name, int wordCount, bool swap) const;
    void GetBinaryLengthData(const std::string& name, std::string& bytes, int wordCount, bool swap) const;
    // A string entry: its ports and Swap XOR swap; any other entry: its one word with swap.
    std::string GetBinaryData(const std::string& name, bool swap) const;
    void GetBinaryData(const std::string& name, std::string& bytes, bool swap) const;

    // Block write of wordCount ports from bytes (2 * wordCount of them). Sent only when both
    // ends of the block are configured ports of one device and neither is an input (outside
    // simulation), and the block lies inside the table.
    void SetBinaryLengthData(int port, std::string_view bytes, int wordCount, bool swap);
    void SetBinaryLengthData(const std::string& name, std::string_view bytes, int wordCount, bool swap);
    void SetBinaryData(const std::string& name, std::string_view bytes, bool swap);

    // Asks the owning device to read the block at the port; completion is reported through
    // OnBlockReadTriggerComplete. A second trigger of a pending port restarts its time.
    void SetBlockReadTrigger(int port);
    bool IsBlockReadPending(int port) const;

    // A device's error code (0 when unattached or for an id outside 0..15).
    int GetDeviceErrorCode(int deviceId) const;

    // The named ports read by Open.
    std::map<std::string, PortStringData> NamedPorts() const;

private:
    void ReadNamedPorts();
    std::optional<PortStringData> FindName(const std::string& name) const;
    // The port as the table configures it now, or nothing.
    std::optional<PortData> FindPort(int port) const;
    // The port may be set: attached, in range, configured, and not an input outside simulation.
    std::optional<PortData> WritablePort(int port) const;
    void SetBitMaskLocked(const PortData& port, int mask, bool on);
    JexXmlItem Template(const char* name) const;
    // Whether the bus end can send, opened again when it is not; false before Open.
    bool BusOpen();

    mutable JexCriticalSection lock_;
    mutable std::mutex serverNameLock_;
    std::string serverName_;
    std::atomic<bool> disableOutput_{false};
    std::atomic<bool> opened_{false};
    // Set once the view is complete; the other threads touch the table only after they see it.
    std::atomic<bool> connected_{false};
    JexMmfEventSlot<BlockReadTriggerCompleteEvent> onBlockReadComplete_;
    const std::set<int> validBitMasks_;
    std::string xmlText_;

    // Guarded by lock_.
    std::map<std::string, PortStringData> namedPorts_;
    JexXmlItem binarySetTemplate_;
    JexXmlItem binaryGetTemplate_;
    struct PendingBlockRead {
        uint64_t since;      // tick count of the trigger
        uint64_t tableStamp; // the table's creation stamp at the trigger
    };
    std::map<int, PendingBlockRead> pendingBlockReads_;

    // Every configured port of the table.
    ostrel::OstrelPortTable table_;
    std::unique_ptr<JexMmfEventBusProvider> bus_;
    std::mutex busOpenLock_; // one opening of the bus end at a time
    // Cleared as the client goes. The timer's round holds a reference of its own: a completion
    // handler may destroy the client under it.
    const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<JexTimer> timer_;
};
