#pragma once
// Who may open a kernel object. The system passes either no attributes (default security: the
// creating user only) or a descriptor with a null access list ("access for everyone"). Shared
// objects are never made world-writable here: "everyone" means the owner and the owner's group.
#include <sys/types.h>

namespace platform {

class SecurityAttributes {
public:
    enum class Access { Default, Everyone };

    constexpr SecurityAttributes() = default;
    constexpr explicit SecurityAttributes(Access access) : access_(access) {}

    // The descriptor with a null access list.
    static constexpr SecurityAttributes NullDacl() { return SecurityAttributes(Access::Everyone); }

    constexpr Access GetAccess() const { return access_; }

    // File mode of an object created with these attributes; null means default security.
    static constexpr mode_t ModeOf(const SecurityAttributes* attributes) {
        return attributes && attributes->access_ == Access::Everyone ? 0660 : 0600;
    }

private:
    Access access_ = Access::Default;
};

} // namespace platform
