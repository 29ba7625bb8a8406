#pragma once
// The closures through which the shared-memory bus components call their users. m_Sender is
// the component raising the event. The item or bytes belong to the dispatch and live only
// during the call: a handler that keeps them copies them.
#include "common/JexXmlItem.h"
#include "platform/Component.h"

#include <functional>
#include <mutex>
#include <string>

// Typed buses: sending, sent and received.
using JexMmfEventBusEvent = std::function<void(platform::Component* m_Sender, const std::string& m_ChannelId,
                                               const std::string& m_MessageId, JexXmlItem& m_Data)>;
// Typed buses: a failed message; m_ErrorCode is -1, -3, -4 or -6.
using JexMmfEventBusErrorEvent =
    std::function<void(platform::Component* m_Sender, int m_ErrorCode, const std::string& m_ChannelId,
                       const std::string& m_MessageId, JexXmlItem& m_Data)>;
// Byte buses: m_Buffer points to m_Length bytes.
using JexMmfBufferEventBusEvent =
    std::function<void(platform::Component* m_Sender, const std::string& m_ChannelId, const std::string& m_MessageId,
                       const unsigned char* m_Buffer, int m_Length)>;
using JexMmfBufferEventBusErrorEvent =
    std::function<void(platform::Component* m_Sender, int m_ErrorCode, const std::string& m_ChannelId,
                       const std::string& m_MessageId, const unsigned char* m_Buffer, int m_Length)>;

// One published event of a component: assignable from any thread while the bus runs.
template <class Handler> class JexMmfEventSlot {
public:
    void Set(Handler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        handler_ = std::move(handler);
    }
    Handler Get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return handler_;
    }

private:
    mutable std::mutex lock_;
    Handler handler_;
};
