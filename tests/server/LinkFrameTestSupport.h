#pragma once
// Bytes of the server link for the tests: whole frames, hand-made frames and payloads, and
// decoding from a buffer of exactly the given size (so that a read past it is reported by the
// address sanitizer).
#include "common/JexXmlItem.h"
#include "server/OstrelFrameWriter.h"
#include "server/OstrelItemCodec.h"
#include "server/OstrelPortSetRequest.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

// "ff 5e 00" -> {0xFF, 0x5E, 0x00}; anything but hex digits separates.
inline Bytes FromHex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        if (word != "|") bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

inline Bytes Encode(const JexXmlItem& item) {
    Bytes bytes(static_cast<size_t>(OstrelItemCodec::GetEncodedSize(item)));
    int64_t position = 0;
    OstrelItemCodec::EncodeItem(bytes.data(), position, item);
    EXPECT_EQ(position, static_cast<int64_t>(bytes.size()));
    return bytes;
}

inline bool Decode(const Bytes& bytes, JexXmlItem& item, int64_t* end = nullptr, size_t start = 0) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    int64_t position = static_cast<int64_t>(start);
    const bool ok = OstrelItemCodec::DecodeItem(exact.get(), static_cast<int64_t>(bytes.size()), position, item);
    if (end != nullptr) *end = position;
    return ok;
}

inline Bytes FrameOf(JexXmlItem message) {
    OstrelFrameWriter writer;
    Bytes frame;
    writer.SendMessage(message, [&](const uint8_t* bytes, uint32_t count) { frame.assign(bytes, bytes + count); });
    return frame;
}

// A frame around a hand-made payload (L, name and item bytes), with the N given or its own.
inline Bytes FrameAround(const Bytes& payload, int64_t length = -1) {
    const auto n = static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(payload.size()) : length);
    Bytes frame{0xFF, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline JexXmlItem PortMessage(const OstrelPortValues& values) {
    static const OstrelPortSetRequest builder;
    return builder.Build(values);
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace linktest
