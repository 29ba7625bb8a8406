#pragma once
// Shared by the tests of the device and client components: what an end of a bus received.
#include "common/JexXmlItem.h"
#include "tests/support/TestSupport.h"
#include "transport/JexMmfEventBus.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace accesstest {

struct Received {
    std::string channelId;
    std::string messageId;
    JexXmlItem body;
};

// Every message an end of a bus receives, in order.
class MessageRecorder {
public:
    void Attach(JexMmfEventBus& bus) {
        bus.SetOnMessageReceived([this](platform::Component*, const std::string& channelId,
                                        const std::string& messageId, JexXmlItem& body) {
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back({channelId, messageId, body});
        });
    }
    std::vector<Received> Messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    bool WaitCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return testsupport::WaitUntil([&] { return Messages().size() >= count; }, timeout);
    }

private:
    mutable std::mutex lock_;
    std::vector<Received> messages_;
};

// An open end of a bus, recording what it receives. The bus goes first, so no message arrives
// at a recorder that is gone.
struct BusEnd {
    BusEnd(const std::string& id, bool master) {
        recorder.Attach(bus);
        bus.SetMmfEventId(id);
        bus.SetMaster(master);
        bus.Open();
    }
    MessageRecorder recorder;
    JexMmfEventBus bus;
};

} // namespace accesstest
