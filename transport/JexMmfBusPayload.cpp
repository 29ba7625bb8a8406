/*
 * Turns typed items into travelling bytes and back, and copies a byte sender's buffer into an
 * owned message.
 */
#include "transport/JexMmfBusPayload.h"

#include "common/JexMemoryStream.h"
#include "transport/JexMmfBusRecord.h"

JexMmfBusWire JexMmfItemPayload::Wire(const std::shared_ptr<Data>& data) {
    auto stream = std::make_shared<JexMemoryStream>();
    data->SaveToStream(*stream);
    std::string_view bytes(reinterpret_cast<const char*>(stream->GetMemory()), static_cast<size_t>(stream->GetSize()));
    // The stream is the wire's owner, keeping the view into its memory valid.
    return {std::move(stream), bytes};
}

bool JexMmfItemPayload::Decode(std::string& bytes, bool singleFragment, Data& item) {
    if (singleFragment && bytes.empty()) return true;
    int64_t position = 0;
    return item.ReadBinary(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                           position);
}

std::shared_ptr<JexMmfBytePayload::Data> JexMmfBytePayload::Copy(const void* buffer, int length) {
    // Too long yields null with nothing copied; zero, a negative length or a null buffer gives an
    // empty message.
    if (length > JexMmfBusRecord::kMaxMessageSize) return nullptr;
    if (length <= 0 || buffer == nullptr) return std::make_shared<Data>();
    return std::make_shared<Data>(buffer, static_cast<size_t>(length));
}
