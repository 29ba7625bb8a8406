#pragma once
// The bytes of one message of a byte bus, as the sender gave them or as they were received.
// Large strings go back to the buffer cache when the message is let go.
#include <cstddef>
#include <string>

class JexMmfBusBytes {
public:
    JexMmfBusBytes() = default;
    // Adopts the bytes of a received message.
    explicit JexMmfBusBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    // A copy of size bytes from from.
    JexMmfBusBytes(const void* from, size_t size);
    ~JexMmfBusBytes();
    JexMmfBusBytes(const JexMmfBusBytes&) = delete;
    JexMmfBusBytes& operator=(const JexMmfBusBytes&) = delete;
    JexMmfBusBytes& operator=(JexMmfBusBytes&& other) noexcept;

    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
    size_t Size() const { return bytes_.size(); }

private:
    std::string bytes_;
};
