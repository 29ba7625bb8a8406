#pragma once
// Shared by the tests of the device and client components: what a bus end received, and the
// message bodies the server would forward.
#include "common/JexXmlItem.h"
#include "server/OstrelBusMessages.h"
#include "tests/support/TestSupport.h"
#include "transport/JexMmfEventBus.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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

// Stands in for the server's routing of block requests: every "BinarySetRequest" and
// "BinaryGetRequest" that arrives on the server bus goes, unchanged, on the bus of the device
// its DeviceId names.
class BlockRouter {
public:
    BlockRouter(const std::string& serverName, const std::map<int, std::string>& deviceNames) {
        for (const auto& [id, deviceName] : deviceNames) {
            auto& bus = deviceBuses_[id];
            bus = std::make_unique<JexMmfEventBus>();
            bus->SetMmfEventId(ostrel::DeviceBusId(serverName, deviceName));
            bus->SetMaster(true);
            bus->Open();
        }
        serverBus_.SetOnMessageReceived([this](platform::Component*, const std::string& channelId,
                                               const std::string& messageId, JexXmlItem& body) {
            if (messageId != ostrel::kBinarySetRequest && messageId != ostrel::kBinaryGetRequest) return;
            auto bus = deviceBuses_.find(static_cast<int>(ostrel::ReadU4Field(body, "DeviceId")));
            if (bus != deviceBuses_.end()) bus->second->SendMessage(channelId, messageId, body);
        });
        serverBus_.SetMmfEventId(ostrel::ServerBusId(serverName));
        serverBus_.SetMaster(false);
        serverBus_.Open();
    }

private:
    // The device buses outlive the server bus, whose dispatch sends on them.
    std::map<int, std::unique_ptr<JexMmfEventBus>> deviceBuses_;
    JexMmfEventBus serverBus_;
};

inline JexXmlItem Body(const std::string& templateText) {
    JexXmlItem item;
    item.SetXmlText(templateText);
    return item;
}

// A "BinarySetRequest" body; data as given (not necessarily 2 * wordLength bytes).
inline JexXmlItem BinarySetBody(uint32_t deviceId, uint32_t port, uint32_t wordLength, const std::string& data) {
    JexXmlItem body = Body(ostrel::BinarySetRequestTemplateText());
    body.Item("DeviceId").SetU4Value(deviceId);
    body.Item("Port").SetU4Value(port);
    body.Item("WordLength").SetU4Value(wordLength);
    body.Item("Data").SetData(data.data(), static_cast<int>(data.size()));
    return body;
}

inline JexXmlItem BinaryGetBody(uint32_t deviceId, uint32_t port) {
    JexXmlItem body = Body(ostrel::BinaryGetRequestTemplateText());
    body.Item("DeviceId").SetU4Value(deviceId);
    body.Item("Port").SetU4Value(port);
    return body;
}

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace accesstest
