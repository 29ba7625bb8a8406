#pragma once
// What the messages of a shared-memory bus carry, and how it travels. A typed bus carries a
// data item in its binary encoding; a byte bus carries raw bytes as the sender gave them.
#include "common/JexXmlItem.h"
#include "transport/JexMmfBusBytes.h"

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
