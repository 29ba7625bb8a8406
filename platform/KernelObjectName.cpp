/*
 * Builds the POSIX name and file paths for a kernel object from its system name. Escape drops
 * "Global\", percent-encodes bytes and cuts long results to a hash tail; Posix puts "/jex.<kind>."
 * before that, FilePath puts Posix under /dev/shm and GuardPath adds "%lock". Each builds on the
 * one before, so all three names for one kind and name agree.
 */
#include "platform/KernelObjectName.h"

#include "platform/StableHash.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char kGlobalPrefix[] = "Global\\";
constexpr char kFolder[] = "/dev/shm";
constexpr char kHexDigits[] = "0123456789ABCDEF";

const char* KindText(KernelObjectKind kind) {
    switch (kind) {
    case KernelObjectKind::SharedMemory: return "shm";
    case KernelObjectKind::Mutex: return "mtx";
    case KernelObjectKind::Event: return "evt";
    case KernelObjectKind::Lock: return "lck";
    }
    // Reached only for a value outside the four enumerators.
    return "obj";
}

} // namespace

std::string KernelObjectName::Escape(const std::string& name) {
    // sizeof(kGlobalPrefix) - 1 is 7, the prefix without its NUL, so "Global\Foo" and "Foo" give
    // the same bare name.
    std::string bare = name.compare(0, sizeof(kGlobalPrefix) - 1, kGlobalPrefix) == 0
                           ? name.substr(sizeof(kGlobalPrefix) - 1)
                           : name;
    std::string escaped;
    escaped.reserve(bare.size());
    for (unsigned char c : bare) {
        // A space (0x20) becomes "%20", '/' "%2F" and '%' "%25", so the result holds no slash and
        // every '%' starts a two-digit code.
        if (c < 0x21 || c > 0x7E || c == '/' || c == '%') {
            escaped += '%';
            escaped += kHexDigits[c >> 4];
            escaped += kHexDigits[c & 0x0F];
        } else {
            escaped += static_cast<char>(c);
        }
    }
    if (escaped.size() > kMaxEscapedLength) {
        // "%h" never comes out of the escaping above, so a cut name cannot equal a whole one.
        std::string tail = "%h";
        uint64_t hash = StableHash(bare);
        // Sixteen digits, most significant first, make an 18-byte tail, so the cut name is 182
        // escaped bytes plus the tail, exactly kMaxEscapedLength; the hash is taken over the
        // unescaped bare name.
        for (int shift = 60; shift >= 0; shift -= 4) tail += kHexDigits[(hash >> shift) & 0x0F];
        escaped.resize(kMaxEscapedLength - tail.size());
        escaped += tail;
    }
    return escaped;
}

std::string KernelObjectName::Posix(KernelObjectKind kind, const std::string& name) {
    return std::string("/jex.") + KindText(kind) + "." + Escape(name);
}

std::string KernelObjectName::FilePath(KernelObjectKind kind, const std::string& name) {
    return kFolder + Posix(kind, name);
}

std::string KernelObjectName::GuardPath(KernelObjectKind kind, const std::string& name) {
    // "%lock" cannot come out of Escape either.
    return FilePath(kind, name) + "%lock";
}

} // namespace platform
