#pragma once
// A named block of shared memory that lives as long as its holders: the object exists while
// some live process holds it. Every holder keeps a shared flock on the object's file, so a
// crashed process stops holding it at once. Creating, opening and closing run under an exclusive
// lock on the name's guard file. An object whose holders are all gone is re-initialised (fresh,
// zero-filled) by the next creator and counts as created; the last holder to close removes it.
// An object of another size than asked for counts as absent.
//
// Objects are made exclusively. An existing object (and its guard file) is used only when it
// passes the kernel-object check (KernelObjectTrust.h); anything else is refused, untouched, and
// so is an object whose guard another party keeps locked for kGuardWaitMs: FailureReason() then
// names the object and says why, and one line goes to standard error.
//
// Named mutexes and events keep their state in objects of their own kinds through the same
// mechanism. An empty name gives a block private to the process (and to children it forks).
// A child made by fork() without exec shares the holds of its parent's descriptors: it must not
// Close inherited objects (leave with _exit).
#include "platform/KernelObjectName.h"
#include "platform/SecurityAttributes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class LockFile;

class SharedMemory {
public:
    enum class Access { ReadWrite, ReadOnly };
    // The longest wait for the guard of a name (held by another party creating, opening or
    // closing the same object).
    static constexpr uint32_t kGuardWaitMs = 5000;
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
    // Why the last Create or Open refused an object ("Kernel object \"NAME\" (FILE) refused:
    // REASON"), or why the last Create could not make one ("Kernel object \"NAME\" (FILE) could
    // not be sized: REASON"); empty when neither.
    const std::string& FailureReason() const { return failure_; }

private:
    bool Map(int prot);
    void Reset();
    bool LockGuard(LockFile& guard);
    void Refuse(const std::string& reason);
    // Keeps why a step of Create failed (what: "opened", "locked", "sized", "mapped").
    void NoteFailure(const std::string& what, int error);

    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool existed_ = false;
    KernelObjectKind kind_ = KernelObjectKind::SharedMemory;
    std::string name_;
    mode_t mode_ = 0600;
    std::string failure_;
};

} // namespace platform
