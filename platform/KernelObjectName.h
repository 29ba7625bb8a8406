#pragma once
// Maps the system's kernel-object names ("Global\X" or a bare "X") to POSIX names under
// /dev/shm. Every object is machine-wide here, so "Global\" is dropped and a bare name maps
// the same way. Each kind of object has a namespace of its own.
#include <string>

namespace platform {

enum class KernelObjectKind { SharedMemory, Mutex, Event, Lock };

class KernelObjectName {
public:
    // Longest escaped name part; longer ones are cut and end in a hash of the whole name.
    static constexpr std::size_t kMaxEscapedLength = 200;

    // "/jex.<kind>.<escaped name>", kind being shm, mtx, evt or lck.
    static std::string Posix(KernelObjectKind kind, const std::string& name);
    // The file that holds the object: the POSIX name under /dev/shm.
    static std::string FilePath(KernelObjectKind kind, const std::string& name);
    // The file whose lock serialises creating, opening and removing the object.
    static std::string GuardPath(KernelObjectKind kind, const std::string& name);
    // The name part alone: "Global\" dropped; '/', '%' and every byte outside 0x21..0x7E as
    // "%XX"; cut to kMaxEscapedLength bytes ending in "%h" and 16 hex digits when longer.
    static std::string Escape(const std::string& name);
};

} // namespace platform
