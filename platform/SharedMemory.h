#pragma once
// A named block of shared memory that lives as long as its holders: the object exists while
// some live process holds it. Every holder keeps a shared flock on the object's file, so a
// crashed process stops holding it at once. Creating, opening and closing run under an exclusive
// lock on the name's guard file. An object whose holders are all gone is re-initialised (fresh,
// zero-filled) by the next creator and counts as created; the last holder to close removes it.
// An object of another size than asked for counts as absent.
//
// Named mutexes and events keep their state in objects of their own kinds through the same
// mechanism. An empty name gives a block private to the process (and to children it forks).
// A child made by fork() without exec shares the holds of its parent's descriptors: it must not
// Close inherited objects (leave with _exit).
#include "platform/KernelObjectName.h"
#include "platform/SecurityAttributes.h"

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

class SharedMemory {
public:
    enum class Access { ReadWrite, ReadOnly };
    // Runs on a freshly made (zero-filled) object before anyone else can open it.
    using Initialiser = std::function<void(void* data, std::size_t size)>;

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the block, or opens the one a live holder keeps (then AlreadyExisted() is true).
    // Null security means default security. Closes whatever this object held before.
    bool Create(const std::string& name, std::size_t size, const SecurityAttributes* security = nullptr);
    // The same for an object of any kind, with an initialiser for a fresh object.
    bool Create(KernelObjectKind kind, const std::string& name, std::size_t size,
                const SecurityAttributes* security, const Initialiser& initialise);
    // Opens only a block that a live holder keeps with exactly this size.
    bool Open(const std::string& name, std::size_t size, Access access = Access::ReadWrite);
    void Close();

    bool IsOpen() const { return data_ != nullptr; }
    bool AlreadyExisted() const { return existed_; }
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    bool Map(int prot);
    void Reset();

    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool existed_ = false;
    KernelObjectKind kind_ = KernelObjectKind::SharedMemory;
    std::string name_;
    mode_t mode_ = 0600;
};

} // namespace platform
