#pragma once
// A byte buffer taken straight from the system (an anonymous private mapping) and given back to
// it when freed. Received frames come in all sizes and go again quickly; from the heap, the
// memory of the large ones would stay with the process once freed. Pages cost nothing until
// they are written. Move-only.
#include <cstddef>
#include <cstdint>

namespace platform {

class PageBuffer {
public:
    PageBuffer() = default;
    // At least size bytes, zero-filled; empty (no bytes) when the system has none to give.
    explicit PageBuffer(size_t size);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    uint8_t* Data() const { return data_; }
    // The bytes asked for; 0 when empty.
    size_t Size() const { return size_; }
    bool Empty() const { return data_ == nullptr; }
    // Gives the pages back; the buffer is empty afterwards.
    void Release();
    // Gives back the pages wholly inside [offset, offset + count) but keeps them mapped: the
    // system takes them when it needs memory, and until then writing them again costs no fault.
    // Their bytes are undefined afterwards (zero or as they were).
    void GiveBackLazily(size_t offset, size_t count);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

} // namespace platform
