/*
 * Keeps a log of the events raised by shared-memory bus components, for tests to inspect. Each
 * Attach overload installs callbacks on one of the four bus kinds. Every callback builds a
 * BusEvent and hands it to Add, which appends it under the mutex. Readers get copies of the log
 * through Events, WithCode and Count, or poll with WaitCount from the test thread. The provider
 * overloads set no received callback, so events with code 3 only come from non-provider buses.
 * Events raised before Attach are never recorded.
 */
#pragma once
// Records every event a shared-memory bus component raises, for the tests: the result code
// (1 sending, 2 sent, 3 received, negative errors), the ids and the data (a typed bus's item
// as its binary encoding, a byte bus's bytes as they are).
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfBusTestKit.h"
#include "transport/JexMmfBufferEventBus.h"
#include "transport/JexMmfBufferEventBusProvider.h"
#include "transport/JexMmfEventBus.h"
#include "transport/JexMmfEventBusProvider.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mmftest {

struct BusEvent {
    int code = 0;
    std::string channelId;
    std::string messageId;
    std::string data;
    platform::Component* sender = nullptr;
};

class EventLog {
public:
    // The hook is copied under the lock and called after the lock is released. That lets a hook
    // call Events, Count or SetHook without deadlocking on the non-recursive mutex.
    void Add(BusEvent event) {
        std::function<void(const BusEvent&)> hook;
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(event);
            hook = hook_;
        }
        if (hook) hook(event);
    }
    // Runs on the dispatch thread after each event is recorded.
    void SetHook(std::function<void(const BusEvent&)> hook) {
        std::lock_guard<std::mutex> guard(lock_);
        hook_ = std::move(hook);
    }
    // Returns a copy, so callers can iterate while the dispatch thread keeps adding events.
    std::vector<BusEvent> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    // Filters a snapshot, so events added after the copy is taken are not in the result.
    std::vector<BusEvent> WithCode(int code) const {
        std::vector<BusEvent> found;
        for (auto& e : Events())
            if (e.code == code) found.push_back(e);
        return found;
    }
    size_t Count(int code) const { return WithCode(code).size(); }
    size_t Size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_.size();
    }
    // Counts every matching event in the log, including ones recorded earlier. For example, with
    // three code-2 events already logged, WaitCount(2, 3) is satisfied at once.
    bool WaitCount(int code, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return testsupport::WaitUntil([&] { return Count(code) >= count; }, timeout);
    }

    void Attach(JexMmfEventBus& bus) {
        bus.SetOnMessageSending(Typed(1));
        bus.SetOnMessageSent(Typed(2));
        bus.SetOnMessageReceived(Typed(3));
        bus.SetOnTransactionError(TypedError());
    }
    void Attach(JexMmfEventBusProvider& bus) {
        bus.SetOnMessageSending(Typed(1));
        bus.SetOnMessageSent(Typed(2));
        bus.SetOnTransactionError(TypedError());
    }
    void Attach(JexMmfBufferEventBus& bus) {
        bus.SetOnMessageSending(Bytes(1));
        bus.SetOnMessageSent(Bytes(2));
        bus.SetOnMessageReceived(Bytes(3));
        bus.SetOnTransactionError(BytesError());
    }
    void Attach(JexMmfBufferEventBusProvider& bus) {
        bus.SetOnMessageSending(Bytes(1));
        bus.SetOnMessageSent(Bytes(2));
        bus.SetOnTransactionError(BytesError());
    }

private:
    JexMmfEventBusEvent Typed(int code) {
        // The lambda captures this, so the log must outlive any bus that still holds this
        // callback.
        return [this, code](platform::Component* sender, const std::string& c, const std::string& m, JexXmlItem& d) {
            Add(BusEvent{code, c, m, Encode(d), sender});
        };
    }
    // The code is not bound here; it comes from the bus's own error callback argument, so error
    // entries keep the bus's code.
    JexMmfEventBusErrorEvent TypedError() {
        return [this](platform::Component* sender, int code, const std::string& c, const std::string& m,
                      JexXmlItem& d) { Add(BusEvent{code, c, m, Encode(d), sender}); };
    }
    JexMmfBufferEventBusEvent Bytes(int code) {
        return [this, code](platform::Component* sender, const std::string& c, const std::string& m,
                            const unsigned char* b, int n) {
            // A zero or negative length gives empty data instead of a string built from a negative
            // size.
            Add(BusEvent{code, c, m, std::string(reinterpret_cast<const char*>(b), n > 0 ? size_t(n) : 0), sender});
        };
    }
    JexMmfBufferEventBusErrorEvent BytesError() {
        return [this](platform::Component* sender, int code, const std::string& c, const std::string& m,
                      const unsigned char* b, int n) {
            Add(BusEvent{code, c, m, std::string(reinterpret_cast<const char*>(b), n > 0 ? size_t(n) : 0), sender});
        };
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<BusEvent> events_;
    std::function<void(const BusEvent&)> hook_;
};

} // namespace mmftest
