/*
 * Decides whether an existing kernel-object file may be used, and reports refused ones. Refusal
 * compares the file's owner and group with an identity: the one a live ScopedIdentity forced,
 * otherwise the process's effective uid and groups. It also rejects any bit of 0007. Report prints
 * each distinct text once. StateLock guards both the forced identity and the report set.
 */
#include "platform/KernelObjectTrust.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <unistd.h>

namespace platform {
namespace {

std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}

// The identity a test put in place of the process's own.
std::optional<KernelObjectTrust::Identity>& ForcedIdentity() {
    static std::optional<KernelObjectTrust::Identity> identity;
    return identity;
}

KernelObjectTrust::Identity ProcessIdentity() {
    KernelObjectTrust::Identity identity;
    identity.uid = geteuid();
    identity.groups.push_back(getegid());
    // A count of 0 asks only how many supplementary groups there are; the second call fills them,
    // and if it fails (got of -1) only the effective group is kept.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        if (got > 0) identity.groups.insert(identity.groups.end(), groups.begin(), groups.begin() + got);
    }
    return identity;
}

KernelObjectTrust::Identity CurrentIdentity() {
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // The copy is made under the lock, so a ScopedIdentity ending on another thread cannot
        // change it during a check.
        if (ForcedIdentity()) return *ForcedIdentity();
    }
    return ProcessIdentity();
}

std::string OctalMode(mode_t mode) {
    char text[8];
    // Keeps the permission and special bits, padded to four digits: st_mode 0100666 gives "0666".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

std::string KernelObjectTrust::Refusal(const struct stat& file) {
    const Identity identity = CurrentIdentity();
    std::string reason;
    const bool ownGroup =
        std::find(identity.groups.begin(), identity.groups.end(), file.st_gid) != identity.groups.end();
    // Refused only when both differ: a file of another user in one of this user's groups passes.
    if (file.st_uid != identity.uid && !ownGroup)
        reason = "owned by uid " + std::to_string(file.st_uid) + ", group " + std::to_string(file.st_gid);
    // Checked whatever the owner: a file of this user with mode 0664 still gives "mode 0664".
    if ((file.st_mode & 0007) != 0) {
        if (!reason.empty()) reason += "; ";
        reason += "mode " + OctalMode(file.st_mode);
    }
    return reason;
}

void KernelObjectTrust::Report(const std::string& text) {
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(StateLock());
    // Bounded: a party that keeps meeting new planted names must not grow without limit.
    if (reported.size() >= 256 || !reported.insert(text).second) return;
    std::fprintf(stderr, "%s\n", text.c_str());
}

KernelObjectTrust::ScopedIdentity::ScopedIdentity(Identity identity) {
    std::lock_guard<std::mutex> guard(StateLock());
    // Keeping the identity in place lets nested scopes restore in reverse order, the outermost
    // back to none.
    previous_ = ForcedIdentity();
    ForcedIdentity() = std::move(identity);
}

KernelObjectTrust::ScopedIdentity::~ScopedIdentity() {
    std::lock_guard<std::mutex> guard(StateLock());
    ForcedIdentity() = previous_;
}

} // namespace platform
