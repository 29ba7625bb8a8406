#pragma once
// What the messages of a shared-memory bus carry, and how it travels. A typed bus carries a
// data item in its binary encoding; a byte bus carries raw bytes as the sender gave them.
#include "common/JexXmlItem.h"

#include <memory>
#include <string>

// Typed buses: JexMmfEventBus and JexMmfEventBusProvider.
struct JexMmfItemPayload {
    using Data = JexXmlItem;
    static constexpr const char* kNameInfix = "MMF_EVENT";
    // Handlers get the item by (non-const) reference, so each gets a copy of its own.
    static constexpr bool kHandlerMayChangeData = true;

    // The bytes that travel: the item's binary encoding.
    static std::shared_ptr<const std::string> Wire(const std::shared_ptr<Data>& data);
    // Decodes a received message into item (a new one). A message of one empty fragment is an
    // empty item; anything else must decode.
    static bool Decode(std::string& bytes, bool singleFragment, Data& item);
};

// Byte buses: JexMmfBufferEventBus and JexMmfBufferEventBusProvider.
struct JexMmfBytePayload {
    using Data = std::string;
    static constexpr const char* kNameInfix = "MMF_BUFFER_EVENT";
    // Handlers get a pointer to const bytes.
    static constexpr bool kHandlerMayChangeData = false;

    static std::shared_ptr<const std::string> Wire(const std::shared_ptr<Data>& data) { return data; }
    // A copy of the caller's bytes: none for a length of 0 or less; null for a message larger
    // than a bus carries (it is refused without being copied).
    static std::shared_ptr<Data> Copy(const void* buffer, int length);
    static bool Decode(std::string& bytes, bool, Data& out) {
        out = std::move(bytes);
        return true;
    }
};
