#pragma once
// What the messages of a shared-memory bus carry, and how it travels. A typed bus carries a
// data item in its binary encoding; a byte bus carries raw bytes as the sender gave them.
#include "common/JexXmlItem.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The bytes of a message as they travel, and what keeps them alive.
struct JexMmfBusWire {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
};

// Typed buses: JexMmfEventBus and JexMmfEventBusProvider.
struct JexMmfItemPayload {
    using Data = JexXmlItem;
    static constexpr const char* kNameInfix = "MMF_EVENT";
    // Handlers get the item by (non-const) reference, so each gets a copy of its own.
    static constexpr bool kHandlerMayChangeData = true;

    // The bytes that travel: the item's binary encoding.
    static JexMmfBusWire Wire(const std::shared_ptr<Data>& data);
    // Decodes a received message into item (a new one). A message of one empty fragment is an
    // empty item; anything else must decode.
    static bool Decode(std::string& bytes, bool singleFragment, Data& item);
};

// The bytes of one message of a byte bus: a received message keeps the string it was joined
// in; a sent one is copied into a block of its own, which is not cleared before the copy.
class JexMmfBusBytes {
public:
    JexMmfBusBytes() = default;
    explicit JexMmfBusBytes(std::string received) : received_(std::move(received)) {}
    JexMmfBusBytes(const void* from, size_t size);

    const unsigned char* Data() const {
        return sent_ ? sent_.get() : reinterpret_cast<const unsigned char*>(received_.data());
    }
    size_t Size() const { return sent_ ? sentSize_ : received_.size(); }

private:
    std::string received_;
    std::unique_ptr<unsigned char[]> sent_;
    size_t sentSize_ = 0;
};

// Byte buses: JexMmfBufferEventBus and JexMmfBufferEventBusProvider.
struct JexMmfBytePayload {
    using Data = JexMmfBusBytes;
    static constexpr const char* kNameInfix = "MMF_BUFFER_EVENT";
    // Handlers get a pointer to const bytes.
    static constexpr bool kHandlerMayChangeData = false;

    static JexMmfBusWire Wire(const std::shared_ptr<Data>& data) {
        return {data, std::string_view(reinterpret_cast<const char*>(data->Data()), data->Size())};
    }
    // A copy of the caller's bytes: none for a length of 0 or less; null for a message larger
    // than a bus carries (it is refused without being copied).
    static std::shared_ptr<Data> Copy(const void* buffer, int length);
    static bool Decode(std::string& bytes, bool, Data& out) {
        out = Data(std::move(bytes));
        return true;
    }
};
