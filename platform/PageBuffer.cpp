/*
 * Maps whole anonymous pages for each buffer, recording both the size asked for and the rounded
 * mapping length, and unmaps that full length on release; a move hands the mapping over and leaves
 * the source empty.
 */
#include "platform/PageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

size_t PageSize() {
    static const size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

} // namespace

PageBuffer::PageBuffer(size_t size) {
    if (size == 0) return;
    const size_t page = PageSize();
    // Rounding up adds page - 1, so a size this close to SIZE_MAX would wrap; the buffer stays
    // empty instead.
    if (size > SIZE_MAX - page) return;
    // Example: a size of 5000 with 4096-byte pages maps 8192 bytes.
    const size_t mapped = (size + page - 1) / page * page;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    data_ = static_cast<uint8_t*>(memory);
    size_ = size;
    mapped_ = mapped;
}

PageBuffer::~PageBuffer() { Release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void PageBuffer::GiveBackLazily(size_t offset, size_t count) {
    if (data_ == nullptr || offset >= mapped_) return;
    const size_t page = PageSize();
    // Only whole pages inside the range go back: offset 100 with count 5000 gives first 4096 and
    // end 4096, so nothing is freed, while a count reaching past the mapping takes the mapping's
    // end.
    const size_t first = (offset + page - 1) / page * page;
    const size_t end = (count >= mapped_ - offset ? mapped_ : (offset + count) / page * page);
    if (first >= end) return;
    // Systems without lazy freeing take the pages at once.
    if (madvise(data_ + first, end - first, MADV_FREE) != 0) madvise(data_ + first, end - first, MADV_DONTNEED);
}

void PageBuffer::Release() {
    if (data_ != nullptr) munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

} // namespace platform
