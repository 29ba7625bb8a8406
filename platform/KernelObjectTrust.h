#pragma once
// Whether a kernel object's file that this party did not make itself may be used.
//
// Kernel objects are files in /dev/shm, a folder every user of the machine may write to, so
// anyone could make a file under one of our names first, or leave one behind, and then read and
// write what the parties keep in it. An existing file is therefore used only when it grants
// nothing to others (no bit of 0007) and belongs to this user or to one of this user's groups:
// the parties of one server may run as different users of one group, as the mode 0660 intends.
// A file this party makes itself is made exclusively and needs no check.
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform {

class KernelObjectTrust {
public:
    // Whom the check counts as "this user".
    struct Identity {
        uid_t uid = 0;
        std::vector<gid_t> groups; // effective group and supplementary groups
    };

    // Empty when the file may be used; otherwise why not: "owned by uid N, group G",
    // "mode 0666", or both joined by "; ".
    static std::string Refusal(const struct stat& file);

    // Writes one line about a refused object to standard error, once per text and process
    // (a party that retries does not repeat it).
    static void Report(const std::string& text);

    // For tests that cannot change user: while it lives, the check counts this process as the
    // given identity instead of its own (files this process made then look like another
    // user's).
    class ScopedIdentity {
    public:
        explicit ScopedIdentity(Identity identity);
        ~ScopedIdentity();
        ScopedIdentity(const ScopedIdentity&) = delete;
        ScopedIdentity& operator=(const ScopedIdentity&) = delete;

    private:
        std::optional<Identity> previous_;
    };
};

} // namespace platform
